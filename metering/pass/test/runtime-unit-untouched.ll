; The unit that defines the flush is the metering runtime: nothing in it is metered.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s

@__thread_local_fuel_used = hidden thread_local(initialexec) global i64 0

declare void @__check_fuel(i64)

define void @__commit_tls() {
  %fuel = load i64, i64* @__thread_local_fuel_used
  %positive = icmp sgt i64 %fuel, 0
  br i1 %positive, label %check, label %done
check:
  call void @__check_fuel(i64 %fuel)
  store i64 0, i64* @__thread_local_fuel_used
  br label %done
done:
  ret void
}

define i64 @helper(i64 %x) {
  %y = add i64 %x, 1
  ret i64 %y
}

; CHECK-NOT: vorn.metering
; CHECK-NOT: xor
