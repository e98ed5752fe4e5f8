; Block constants depend only on the seed, the function name and the block's
; index among the metered blocks: the same input gives the same output, a
; different seed other constants.
; RUN: %opt -passes=vorn-metering -S %s -o %t.first.ll
; RUN: %opt -passes=vorn-metering -S %s -o %t.second.ll
; RUN: diff %t.first.ll %t.second.ll
; RUN: %opt -passes=vorn-metering -vorn-metering-seed=12345 -S %s -o %t.other.ll
; RUN: not diff %t.first.ll %t.other.ll
; RUN: FileCheck %s < %t.first.ll

define i32 @f(i32 %x) {
entry:
  %c = icmp eq i32 %x, 0
  br i1 %c, label %a, label %b
a:
  %y = mul i32 %x, 7
  br label %b
b:
  %r = phi i32 [ %x, %entry ], [ %y, %a ]
  ret i32 %r
}

; %entry and %a carry distinct constants; the free block %b carries none.
; CHECK-LABEL: define i32 @f(
; CHECK:       entry:
; CHECK:         xor i64 %vorn.signature, [[ENTRY:-?[0-9]+]]
; CHECK:       a:
; CHECK:         xor i64 %vorn.signature{{[0-9]+}}, [[A:-?[0-9]+]]
; CHECK:       b:
; CHECK-NOT:     xor
; CHECK:         ret
