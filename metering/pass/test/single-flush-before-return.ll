; Every function that returns gets one return point whose last action before
; the return is the flush; calls there lose their `tail` mark.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s

declare i32 @work(i32)

define i32 @two_returns(i32 %x) {
entry:
  %c = icmp sgt i32 %x, 0
  br i1 %c, label %positive, label %other
positive:
  %r = tail call i32 @work(i32 %x)
  ret i32 %r
other:
  ret i32 -1
}

; CHECK-LABEL: define i32 @two_returns(
; CHECK:       positive:
; CHECK:         %r = call i32 @work(i32 %x)
; CHECK-NEXT:    br label %vorn.return
; CHECK:       other:
; CHECK-NEXT:    br label %vorn.return
; CHECK:       vorn.return:
; CHECK-NEXT:    %vorn.return_value = phi i32 [ %r, %positive ], [ -1, %other ]
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    ret i32 %vorn.return_value
; CHECK-NOT:   ret
; CHECK:       {{^}}}

define void @empty() {
  ret void
}

; CHECK-LABEL: define void @empty(
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    ret void

; The flush is declared once, hidden and without unwinding.
; CHECK: declare hidden void @__commit_tls() [[ATTRS:#[0-9]+]]
; CHECK: attributes [[ATTRS]] = { nounwind }
