; In optimising builds the block updates go to two local slots, and the
; pending work is handed over to the accumulators, and the slots cleared,
; right before every call and invoke (the flush included) and every `resume`.
; Intrinsics run no metered code and hand nothing over.
; RUN: %opt -passes=vorn-metering,vorn-metering-promote -S %s | FileCheck %s

declare void @work(i32)
declare void @may_throw()
declare i32 @__gxx_personality_v0(...)
declare void @llvm.memset.p0i8.i64(i8*, i8, i64, i1)

define i32 @twice(i32 %x) {
  %y = mul i32 %x, 3
  %z = add i32 %y, 1
  call void @work(i32 %z)
  %w = shl i32 %z, 2
  ret i32 %w
}

; CHECK-LABEL: define i32 @twice(
; CHECK-NEXT:    [[FUEL:%vorn.pending_slot[0-9]*]] = alloca i64
; CHECK-NEXT:    store i64 0, i64* [[FUEL]]
; CHECK-NEXT:    [[SIGNATURE:%vorn.pending_slot[0-9]*]] = alloca i64
; CHECK-NEXT:    store i64 0, i64* [[SIGNATURE]]
; CHECK-NEXT:    [[F:%.*]] = load i64, i64* [[FUEL]]
; CHECK-NEXT:    [[F1:%.*]] = add i64 [[F]], 4
; CHECK-NEXT:    store i64 [[F1]], i64* [[FUEL]]
; CHECK-NEXT:    [[S:%.*]] = load i64, i64* [[SIGNATURE]]
; CHECK-NEXT:    [[S1:%.*]] = xor i64 [[S]], {{-?[0-9]+}}
; CHECK-NEXT:    store i64 [[S1]], i64* [[SIGNATURE]]
; CHECK-NEXT:    %y = mul i32 %x, 3
; CHECK-NEXT:    %z = add i32 %y, 1
; CHECK-NEXT:    [[P:%.*]] = load i64, i64* [[FUEL]]
; CHECK-NEXT:    [[A:%.*]] = load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT:    [[SUM:%.*]] = add i64 [[A]], [[P]]
; CHECK-NEXT:    store i64 [[SUM]], i64* @__thread_local_fuel_used
; CHECK-NEXT:    store i64 0, i64* [[FUEL]]
; CHECK-NEXT:    [[Q:%.*]] = load i64, i64* [[SIGNATURE]]
; CHECK-NEXT:    [[B:%.*]] = load i64, i64* @__thread_local_runtime_signature
; CHECK-NEXT:    [[FOLD:%.*]] = xor i64 [[B]], [[Q]]
; CHECK-NEXT:    store i64 [[FOLD]], i64* @__thread_local_runtime_signature
; CHECK-NEXT:    store i64 0, i64* [[SIGNATURE]]
; CHECK-NEXT:    call void @work(i32 %z)
; CHECK-NEXT:    %w = shl i32 %z, 2
; CHECK-NEXT:    load i64, i64* [[FUEL]]
; CHECK:         store i64 0, i64* [[SIGNATURE]]
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    ret i32 %w

define void @cleared(i8* %p, i64 %n) {
  %m = mul i64 %n, 2
  call void @llvm.memset.p0i8.i64(i8* %p, i8 0, i64 %m, i1 false)
  ret void
}

; CHECK-LABEL: define void @cleared(
; CHECK:         call void @llvm.memset
; CHECK-NOT:     @__thread_local_
; CHECK:         load i64, i64* @__thread_local_fuel_used
; CHECK:         call void @__commit_tls()

define void @unwinds() personality i32 (...)* @__gxx_personality_v0 {
entry:
  invoke void @may_throw() to label %done unwind label %cleanup
done:
  ret void
cleanup:
  %lp = landingpad { i8*, i32 } cleanup
  %code = extractvalue { i8*, i32 } %lp, 1
  %twice = mul i32 %code, 2
  resume { i8*, i32 } %lp
}

; CHECK-LABEL: define void @unwinds(
; CHECK:         store i64 {{.*}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT:    store i64 0
; CHECK-NEXT:    invoke void @may_throw()
; CHECK:       cleanup:
; CHECK-NEXT:    landingpad
; CHECK-NEXT:      cleanup
; CHECK:         %twice = mul i32 %code, 2
; CHECK-NEXT:    load i64
; CHECK-NEXT:    load i64, i64* @__thread_local_fuel_used
; CHECK:         store i64 {{.*}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT:    store i64 0
; CHECK-NEXT:    resume
