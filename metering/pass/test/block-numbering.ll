; Blocks are numbered among those that do work or end in `unreachable`, so the
; empty blocks and the trap that the front end adds only at some optimisation
; levels do not change the constants of the blocks after them.
; RUN: split-file %s %t
; RUN: %opt -passes=vorn-metering -S %t/with_extras.ll | FileCheck %s
; RUN: %opt -passes=vorn-metering -S %t/without_extras.ll | FileCheck %s
; The last two constants (of %work and %after) are the same in both.
; RUN: %opt -passes=vorn-metering -S %t/with_extras.ll | grep -o 'xor i64 %vorn.signature[0-9]*, -*[0-9]*' | sed 's/.*, //' | tail -n 2 > %t.with
; RUN: %opt -passes=vorn-metering -S %t/without_extras.ll | grep -o 'xor i64 %vorn.signature[0-9]*, -*[0-9]*' | sed 's/.*, //' | tail -n 2 > %t.without
; RUN: diff %t.with %t.without
; RUN: count 2 < %t.with

; CHECK-LABEL: define i32 @f(
; CHECK:       work:
; CHECK:         xor i64 %vorn.signature{{[0-9]*}}, [[WORK:-?[0-9]+]]
; CHECK:       after:
; CHECK:         xor i64 %vorn.signature{{[0-9]*}}, [[AFTER:-?[0-9]+]]
; CHECK-NEXT:    store
; CHECK-NEXT:    %r = mul i32 %y, %y

;--- with_extras.ll
declare void @llvm.trap()

define i32 @f(i32 %x) {
entry:
  switch i32 %x, label %impossible [ i32 0, label %spare
                                     i32 1, label %work ]
impossible:
  call void @llvm.trap()
  unreachable
spare:
  br label %work
work:
  %y = mul i32 %x, 3
  br label %after
after:
  %r = mul i32 %y, %y
  ret i32 %r
}

;--- without_extras.ll
define i32 @f(i32 %x) {
entry:
  switch i32 %x, label %impossible [ i32 0, label %work
                                     i32 1, label %work ]
impossible:
  unreachable
work:
  %y = mul i32 %x, 3
  br label %after
after:
  %r = mul i32 %y, %y
  ret i32 %r
}
