; After optimisation, a flush reached on every way in only from another flush
; or from a return of a metered function of this unit, with no block update,
; hand-over or other call in between, has nothing to flush and goes; every
; other flush stays.
; RUN: %opt -passes=vorn-metering-empty-flushes -S %s | FileCheck %s

@__thread_local_fuel_used = external hidden thread_local(initialexec) global i64
@__thread_local_runtime_signature = external hidden thread_local(initialexec) global i64
declare hidden void @__commit_tls() nounwind
declare void @work()

; CHECK-LABEL: define void @back_to_back(
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    store i32 1, i32* %p
; CHECK-NEXT:    ret void
define void @back_to_back(i32* %p) "vorn-metered" {
  call void @__commit_tls()
  store i32 1, i32* %p
  call void @__commit_tls()
  ret void
}

; CHECK-LABEL: define void @through_single_predecessors(
; CHECK:         call void @__commit_tls()
; CHECK-NEXT:    br label %next
; CHECK:       next:
; CHECK-NEXT:    ret void
define void @through_single_predecessors() "vorn-metered" {
  call void @__commit_tls()
  br label %next
next:
  call void @__commit_tls()
  ret void
}

; CHECK-LABEL: define void @charged_in_between(
; CHECK:         call void @__commit_tls()
; CHECK:         store i64 %more, i64* @__thread_local_fuel_used
; CHECK-NEXT:    call void @__commit_tls()
; CHECK:         call void @work()
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    ret void
define void @charged_in_between() "vorn-metered" {
  call void @__commit_tls()
  %fuel = load i64, i64* @__thread_local_fuel_used
  %more = add i64 %fuel, 3
  store i64 %more, i64* @__thread_local_fuel_used
  call void @__commit_tls()
  call void @work()
  call void @__commit_tls()
  ret void
}

; A block with two ways in, one of them without a flush, keeps its own.
; CHECK-LABEL: define void @merge(
; CHECK:       out:
; CHECK-NEXT:    call void @__commit_tls()
define void @merge(i1 %c) "vorn-metered" {
entry:
  br i1 %c, label %flushed, label %out
flushed:
  call void @__commit_tls()
  br label %out
out:
  call void @__commit_tls()
  ret void
}

; Code the pass did not meter is left alone.
; CHECK-LABEL: define void @unmetered(
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    call void @__commit_tls()
define void @unmetered() {
  call void @__commit_tls()
  call void @__commit_tls()
  ret void
}

; A metered function of this unit returns through its own flush, so after a
; call of it nothing is pending until something charges again: the flush on
; the merged return path goes, on both ways in.
define void @helper(i32* %p) "vorn-metered" {
  store i32 2, i32* %p
  call void @__commit_tls()
  ret void
}

; CHECK-LABEL: define void @after_metered_calls(
; CHECK:         call void @helper(
; CHECK:         call void @helper(
; CHECK:       out:
; CHECK-NEXT:    ret void
define void @after_metered_calls(i1 %c, i32* %p, i32* %q) "vorn-metered" {
entry:
  br i1 %c, label %left, label %right
left:
  call void @helper(i32* %p)
  br label %out
right:
  call void @helper(i32* %q)
  br label %out
out:
  call void @__commit_tls()
  ret void
}

; Through an invoke's normal edge the callee has returned; on its unwinding
; edge it has not, and the cleanup's own flush before its call stays.
; CHECK-LABEL: define void @invoked(
; CHECK:       done:
; CHECK-NEXT:    ret void
; CHECK:       cleanup:
; CHECK-NEXT:    landingpad
; CHECK-NEXT:      cleanup
; CHECK-NEXT:    call void @__commit_tls()
define void @invoked(i32* %p) "vorn-metered" personality i32 (...)* @__gxx_personality_v0 {
entry:
  invoke void @helper(i32* %p) to label %done unwind label %cleanup
done:
  call void @__commit_tls()
  ret void
cleanup:
  %lp = landingpad { i8*, i32 } cleanup
  call void @__commit_tls()
  resume { i8*, i32 } %lp
}

; Calls that may return with something pending keep the flush after them:
; a function of another unit or library, one the linker may replace by an
; unmetered copy, one that is not metered, one that leaves through a musttail
; call, and a metered call followed by a charge or on a loop that charges.
declare void @elsewhere()
define linkonce void @replaceable() "vorn-metered" {
  call void @__commit_tls()
  ret void
}
define void @not_metered() {
  ret void
}
define void @forwards() "vorn-metered" {
  call void @__commit_tls()
  musttail call void @elsewhere()
  ret void
}

; CHECK-LABEL: define void @after_other_calls(
; CHECK:         call void @elsewhere()
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    call void @replaceable()
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    call void @not_metered()
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    call void @forwards()
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    call void @helper(
; CHECK:         store i64 %more, i64* @__thread_local_fuel_used
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    ret void
define void @after_other_calls(i32* %p) "vorn-metered" {
  call void @elsewhere()
  call void @__commit_tls()
  call void @replaceable()
  call void @__commit_tls()
  call void @not_metered()
  call void @__commit_tls()
  call void @forwards()
  call void @__commit_tls()
  call void @helper(i32* %p)
  %fuel = load i64, i64* @__thread_local_fuel_used
  %more = add i64 %fuel, 3
  store i64 %more, i64* @__thread_local_fuel_used
  call void @__commit_tls()
  ret void
}

; CHECK-LABEL: define void @loop_that_charges(
; CHECK:       head:
; CHECK-NEXT:    call void @__commit_tls()
define void @loop_that_charges(i32* %p, i1 %again) "vorn-metered" {
entry:
  call void @helper(i32* %p)
  br label %head
head:
  call void @__commit_tls()
  %fuel = load i64, i64* @__thread_local_fuel_used
  %more = add i64 %fuel, 1
  store i64 %more, i64* @__thread_local_fuel_used
  br i1 %again, label %head, label %out
out:
  ret void
}

declare i32 @__gxx_personality_v0(...)
