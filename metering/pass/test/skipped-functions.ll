; Only code of this unit is metered, once: copies of precompiled library code
; kept for inlining and functions already metered are left alone.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s
; RUN: %opt -passes=vorn-metering,vorn-metering -S %s | FileCheck %s

define available_externally i32 @library_copy(i32 %x) {
  %y = mul i32 %x, 3
  ret i32 %y
}

; CHECK-LABEL: define available_externally i32 @library_copy(
; CHECK-NEXT:    %y = mul i32 %x, 3
; CHECK-NEXT:    ret i32 %y

define i32 @own(i32 %x) {
  %y = mul i32 %x, 3
  ret i32 %y
}

; Run twice, the second run adds nothing.
; CHECK-LABEL: define i32 @own(
; CHECK-NEXT:    %vorn.fuel = load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %vorn.fuel, 1
; CHECK-NEXT:    store i64
; CHECK-NEXT:    %vorn.signature = load i64
; CHECK-NEXT:    xor i64
; CHECK-NEXT:    store i64
; CHECK-NEXT:    %y = mul i32 %x, 3
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    ret i32 %y
