; Cleanup blocks get updates like any other block, placed after the landing pad.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s

declare void @may_throw()
declare void @release(i8*)
declare i32 @__gxx_personality_v0(...)

define void @guarded(i8* %p) personality i32 (...)* @__gxx_personality_v0 {
entry:
  invoke void @may_throw() to label %done unwind label %cleanup
done:
  ret void
cleanup:
  %lp = landingpad { i8*, i32 } cleanup
  call void @release(i8* %p)
  resume { i8*, i32 } %lp
}

; CHECK-LABEL: define void @guarded(
; CHECK:      cleanup:
; CHECK-NEXT:   %lp = landingpad { i8*, i32 }
; CHECK-NEXT:     cleanup
; CHECK-NEXT:   %vorn.fuel{{[0-9]*}} = load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT:   add i64 %vorn.fuel{{[0-9]*}}, 1
; CHECK:        xor i64
; CHECK-NEXT:   store i64 {{.*}} @__thread_local_runtime_signature
; CHECK-NEXT:   call void @release(i8* %p)
; CHECK-NEXT:   resume
