; Whether the optimiser keeps the accumulators in registers on its own (their
; alias tag lets it) or the pending work is kept in local slots first, no
; update moves across a call that may unwind: the updates made before an
; invoke are in memory when it runs, and the cleanup that runs on the
; unwinding edge adds its own on top of them, in memory before its own call.
; RUN: %opt -passes='vorn-metering,function(sroa,early-cse<memssa>,loop-mssa(licm),gvn,simplifycfg)' -S %s \
; RUN:   | FileCheck %s --check-prefixes=CHECK,ALIAS
; The optimising pipeline keeps the pending work in slots, as clang does.
; RUN: %opt -passes='vorn-metering,default<O2>' -S %s | FileCheck %s --check-prefixes=CHECK,SLOTS

declare void @may_throw(i32)
declare void @drop(i32*)
declare i32 @__gxx_personality_v0(...)

define void @fill(i32* %out, i32 %n) personality i32 (...)* @__gxx_personality_v0 {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %continue ]
  %wide = sext i32 %i to i64
  %slot = getelementptr inbounds i32, i32* %out, i64 %wide
  %v = mul i32 %i, 3
  store i32 %v, i32* %slot, align 4, !tbaa !1
  invoke void @may_throw(i32 %i) to label %continue unwind label %cleanup
continue:
  %next = add i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %done
done:
  ret void
cleanup:
  %lp = landingpad { i8*, i32 } cleanup
  %first = getelementptr inbounds i32, i32* %out, i64 1
  call void @drop(i32* %first)
  resume { i8*, i32 } %lp
}

; CHECK-LABEL: define void @fill(
; CHECK:         store i64 %{{.*}}, i64* @__thread_local_fuel_used
; CHECK:         store i64 %{{.*}}, i64* @__thread_local_runtime_signature
; CHECK-NOT:     @__thread_local_
; CHECK:         invoke void @may_throw(
; CHECK:         landingpad
; CHECK-NEXT:      cleanup
; ALIAS-NEXT:    load i64, i64* @__thread_local_fuel_used
; ALIAS:         call void @drop(
; SLOTS:         load i64, i64* @__thread_local_fuel_used
; SLOTS:         store i64 %{{.*}}, i64* @__thread_local_runtime_signature
; SLOTS-NEXT:    call void @drop(
; CHECK:         resume

!0 = !{!"Simple C++ TBAA"}
!1 = !{!2, !2, i64 0}
!2 = !{!"int", !3, i64 0}
!3 = !{!"omnipotent char", !0, i64 0}
