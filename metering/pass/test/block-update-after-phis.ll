; The block update goes after the PHIs and ahead of the block's first real work.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s

define i32 @join(i1 %c, i32 %a, i32 %b) {
entry:
  br i1 %c, label %left, label %right
left:
  %l = mul i32 %a, 3
  br label %merge
right:
  %r = mul i32 %b, 5
  br label %merge
merge:
  %v = phi i32 [ %l, %left ], [ %r, %right ]
  %w = phi i32 [ 1, %left ], [ 2, %right ]
  %s = add i32 %v, %w
  %t = shl i32 %s, 1
  ret i32 %t
}

; CHECK-LABEL: define i32 @join(
; CHECK:      merge:
; CHECK-NEXT:   %v = phi i32
; CHECK-NEXT:   %w = phi i32
; CHECK-NEXT:   %vorn.fuel{{[0-9]*}} = load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT:   [[F:%.*]] = add i64 %vorn.fuel{{[0-9]*}}, 2
; CHECK-NEXT:   store i64 [[F]], i64* @__thread_local_fuel_used
; CHECK-NEXT:   %vorn.signature{{[0-9]*}} = load i64, i64* @__thread_local_runtime_signature
; CHECK-NEXT:   [[S:%.*]] = xor i64 %vorn.signature{{[0-9]*}}, {{-?[0-9]+}}
; CHECK-NEXT:   store i64 [[S]], i64* @__thread_local_runtime_signature
; CHECK-NEXT:   %s = add i32 %v, %w
