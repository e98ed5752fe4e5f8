; After optimisation, a flush reached only straight from another flush, with
; no block update, hand-over or call in between, has nothing to flush and goes;
; every other flush stays.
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
