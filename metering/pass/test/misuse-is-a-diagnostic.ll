; A user definition of a metering symbol with the wrong type, or an allocator
; call of the wrong shape, stops the compilation with a message, not a crash.
; RUN: split-file %s %t
; RUN: not %opt -passes=vorn-metering -disable-output %t/accumulator.ll 2>&1 | FileCheck %s --check-prefix=ACCUMULATOR
; RUN: not %opt -passes=vorn-metering -disable-output %t/counter.ll 2>&1 | FileCheck %s --check-prefix=COUNTER
; RUN: not %opt -passes=vorn-metering -disable-output %t/flush.ll 2>&1 | FileCheck %s --check-prefix=FLUSH
; RUN: not %opt -passes=vorn-metering -disable-output %t/allocator.ll 2>&1 | FileCheck %s --check-prefix=ALLOCATOR

; ACCUMULATOR: error: vorn metering: '__thread_local_fuel_used' is defined as something other than a 64-bit thread-local integer
; COUNTER: error: vorn metering: '__max_memory_usage' is defined as something other than a 64-bit global integer
; FLUSH: error: vorn metering: '__commit_tls' is declared with a type other than void()
; ALLOCATOR: error: vorn metering: call of '__vorn_alloc' in 'grab' does not match the allocator interface

;--- accumulator.ll
@__thread_local_fuel_used = thread_local global i32 0
define void @f() {
  ret void
}

;--- counter.ll
@__max_memory_usage = global i32 0
define void @f() {
  ret void
}

;--- flush.ll
declare i32 @__commit_tls(i32)
define void @f() {
  ret void
}

;--- allocator.ll
declare i8* @__vorn_alloc(i32)
define i8* @grab() {
  %p = call i8* @__vorn_alloc(i32 4)
  ret i8* %p
}
