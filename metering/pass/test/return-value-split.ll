; A record that a call returns in two registers and that the caller splits
; into its own stack slot costs nothing for the split: only the call is
; charged. Splitting into memory elsewhere, or taking apart what an
; intrinsic returns, is work as before.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s

declare { i8*, i64 } @pair()
declare { i64, i1 } @llvm.sadd.with.overflow.i64(i64, i64)

; CHECK-LABEL: define void @split_into_slot(
; CHECK:       add i64 %vorn.fuel{{[0-9]*}}, 1, !vorn.metering
define void @split_into_slot() {
  %slot = alloca { i8*, i64 }
  %r = call { i8*, i64 } @pair()
  %f0 = getelementptr inbounds { i8*, i64 }, { i8*, i64 }* %slot, i32 0, i32 0
  %a = extractvalue { i8*, i64 } %r, 0
  store i8* %a, i8** %f0
  %f1 = getelementptr inbounds { i8*, i64 }, { i8*, i64 }* %slot, i32 0, i32 1
  %b = extractvalue { i8*, i64 } %r, 1
  store i64 %b, i64* %f1
  ret void
}

; CHECK-LABEL: define void @split_elsewhere(
; CHECK:       add i64 %vorn.fuel{{[0-9]*}}, 2, !vorn.metering
define void @split_elsewhere(i64* %out) {
  %r = call { i8*, i64 } @pair()
  %b = extractvalue { i8*, i64 } %r, 1
  store i64 %b, i64* %out
  ret void
}

; CHECK-LABEL: define void @field_used_as_a_value(
; CHECK:       add i64 %vorn.fuel{{[0-9]*}}, 3, !vorn.metering
define void @field_used_as_a_value() {
  %slot = alloca i64
  %r = call { i8*, i64 } @pair()
  %b = extractvalue { i8*, i64 } %r, 1
  %twice = add i64 %b, %b
  store i64 %twice, i64* %slot
  ret void
}

; CHECK-LABEL: define void @overflow_into_slot(
; CHECK:       add i64 %vorn.fuel{{[0-9]*}}, 2, !vorn.metering
define void @overflow_into_slot(i64 %x, i64 %y) {
  %slot = alloca i64
  %r = call { i64, i1 } @llvm.sadd.with.overflow.i64(i64 %x, i64 %y)
  %sum = extractvalue { i64, i1 } %r, 0
  store i64 %sum, i64* %slot
  ret void
}
