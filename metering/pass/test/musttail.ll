; A musttail call must stay directly before its return: the flush goes ahead of
; the call instead (the callee flushes its own work). Plain returns beside it
; still share one flushed return point.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s

declare i32 @target(i32, ...)

define i32 @forward(i32 %x, ...) {
entry:
  %c = icmp eq i32 %x, 0
  br i1 %c, label %zero, label %pass
zero:
  ret i32 0
pass:
  %y = add i32 %x, 1
  %r = musttail call i32 (i32, ...) @target(i32 %y, ...)
  ret i32 %r
}

; CHECK-LABEL: define i32 @forward(
; CHECK:       zero:
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    ret i32 0
; CHECK:       pass:
; CHECK:         %y = add i32 %x, 1
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    %r = musttail call i32 (i32, ...) @target(i32 %y, ...)
; CHECK-NEXT:    ret i32 %r
