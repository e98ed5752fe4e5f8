; Functions marked optnone are metered when the pass runs inside a pipeline.
; RUN: %opt -passes='default<O0>,vorn-metering' -S %s | FileCheck %s

define i32 @kept(i32 %x) noinline optnone {
  %y = mul i32 %x, %x
  ret i32 %y
}

; CHECK-LABEL: define i32 @kept(
; CHECK:         add i64 %vorn.fuel{{[0-9]*}}, 1
; CHECK:         call void @__commit_tls()
