; Each allocator call is preceded by the counting steps, in order, with the
; sizes of that very call; invokes are counted like calls.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s

declare i8* @__vorn_alloc(i64, i64)
declare i8* @__vorn_alloc_zeroed(i64, i64)
declare i8* @__vorn_realloc(i8*, i64, i64, i64)
declare void @__vorn_dealloc(i8*, i64, i64)
declare i32 @__gxx_personality_v0(...)

define i8* @allocate(i64 %size) {
  %p = call i8* @__vorn_alloc(i64 %size, i64 8)
  ret i8* %p
}

; CHECK-LABEL: define i8* @allocate(
; CHECK:         [[PREV:%.*]] = atomicrmw add i64* @__curr_memory_usage, i64 %size monotonic
; CHECK-NEXT:    atomicrmw add i64* @__total_memory_usage, i64 %size monotonic
; CHECK-NEXT:    atomicrmw max i64* @__max_memory_usage, i64 [[PREV]] monotonic
; CHECK-NEXT:    %p = call i8* @__vorn_alloc(i64 %size, i64 8)

define i8* @allocate_zeroed(i64 %size) {
  %p = call i8* @__vorn_alloc_zeroed(i64 %size, i64 64)
  ret i8* %p
}

; CHECK-LABEL: define i8* @allocate_zeroed(
; CHECK:         [[PREV:%.*]] = atomicrmw add i64* @__curr_memory_usage, i64 %size monotonic
; CHECK-NEXT:    atomicrmw add i64* @__total_memory_usage, i64 %size monotonic
; CHECK-NEXT:    atomicrmw max i64* @__max_memory_usage, i64 [[PREV]] monotonic
; CHECK-NEXT:    %p = call i8* @__vorn_alloc_zeroed(

define i8* @resize(i8* %old, i64 %from, i64 %to) {
  %p = call i8* @__vorn_realloc(i8* %old, i64 %from, i64 4, i64 %to)
  ret i8* %p
}

; CHECK-LABEL: define i8* @resize(
; CHECK:         [[D:%.*]] = sub i64 %to, %from
; CHECK-NEXT:    [[PREV:%.*]] = atomicrmw add i64* @__curr_memory_usage, i64 [[D]] monotonic
; CHECK-NEXT:    [[GROWS:%.*]] = icmp sgt i64 [[D]], 0
; CHECK-NEXT:    [[GROWTH:%.*]] = select i1 [[GROWS]], i64 [[D]], i64 0
; CHECK-NEXT:    atomicrmw add i64* @__total_memory_usage, i64 [[GROWTH]] monotonic
; CHECK-NEXT:    atomicrmw max i64* @__max_memory_usage, i64 [[PREV]] monotonic
; CHECK-NEXT:    %p = call i8* @__vorn_realloc(

define void @release(i8* %p, i64 %size) {
  call void @__vorn_dealloc(i8* %p, i64 %size, i64 16)
  ret void
}

; CHECK-LABEL: define void @release(
; CHECK:         atomicrmw sub i64* @__curr_memory_usage, i64 %size monotonic
; CHECK-NEXT:    call void @__vorn_dealloc(
; CHECK-NOT:     @__total_memory_usage
; CHECK-NOT:     @__max_memory_usage
; CHECK:       {{^}}}

define i8* @allocate_or_unwind(i64 %size) personality i32 (...)* @__gxx_personality_v0 {
entry:
  %p = invoke i8* @__vorn_alloc(i64 %size, i64 1) to label %ok unwind label %lost
ok:
  ret i8* %p
lost:
  %lp = landingpad { i8*, i32 } cleanup
  resume { i8*, i32 } %lp
}

; CHECK-LABEL: define i8* @allocate_or_unwind(
; CHECK:         [[PREV:%.*]] = atomicrmw add i64* @__curr_memory_usage, i64 %size monotonic
; CHECK-NEXT:    atomicrmw add i64* @__total_memory_usage, i64 %size monotonic
; CHECK-NEXT:    atomicrmw max i64* @__max_memory_usage, i64 [[PREV]] monotonic
; CHECK-NEXT:    %p = invoke i8* @__vorn_alloc(
