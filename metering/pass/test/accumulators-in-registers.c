// When clang optimises, a function's pending work stays in registers between
// calls: through a loop that calls nothing the accumulators are not touched,
// and they are read and written once, ahead of the flush. Every call,
// returning or not, sees them in memory with everything the path did before
// it. Their accesses carry a type-based alias tag of their own, under the
// front end's root.
// RUN: %clang -O2 -fno-unroll-loops -fno-vectorize -fpass-plugin=%plugin -S -emit-llvm %s -o - | FileCheck %s

#include <stdint.h>

void work(int);
_Noreturn void fail(void);

unsigned count_positive(const int *values, uint64_t n, unsigned char *flags, int *out) {
    unsigned count = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (values[i] > 0) {
            ++count;
            flags[i] = 1;
            out[i] = (int)count;
        }
    }
    return count;
}

// CHECK-LABEL: define {{.*}} @count_positive(
// CHECK-NOT:     @__thread_local_
// CHECK:         load i64, i64* @__thread_local_fuel_used, align 8, !tbaa [[ACCUMULATOR:![0-9]+]]
// CHECK-NOT:     @__thread_local_
// CHECK:         store i64 %{{[0-9]+}}, i64* @__thread_local_fuel_used, align 8, !tbaa [[ACCUMULATOR]]
// CHECK-NEXT:    load i64, i64* @__thread_local_runtime_signature, align 8, !tbaa [[ACCUMULATOR]]
// CHECK-NOT:     @__thread_local_
// CHECK:         store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature, align 8, !tbaa [[ACCUMULATOR]]
// CHECK-NEXT:    call preserve_mostcc void @__commit_tls()
// CHECK-NEXT:    ret i32
// CHECK-NOT:     @__thread_local_
// CHECK:       {{^}}}

void call_each(int n) {
    int i = 0;
    do work(i);
    while (++i < n);
}

// CHECK-LABEL: define {{.*}} @call_each(
// CHECK:         store i64 %{{[0-9]+}}, i64* @__thread_local_fuel_used
// CHECK:         store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature
// CHECK-NEXT:    call void @work(
// CHECK:       {{^}}}

int sum_checked(const int *values, uint64_t n, uint64_t limit) {
    int sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (i >= limit) fail();
        sum += values[i];
    }
    return sum;
}

// The loop's pending work is in memory when the path leaves it for good.
// CHECK-LABEL: define {{.*}} @sum_checked(
// CHECK:         call preserve_mostcc void @__commit_tls()
// CHECK:         store i64 %{{[0-9]+}}, i64* @__thread_local_fuel_used
// CHECK:         store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature
// CHECK-NEXT:    call void @fail()
// CHECK-NEXT:    unreachable

// CHECK-DAG: [[ACCUMULATOR]] = !{[[TYPE:![0-9]+]], [[TYPE]], i64 0}
// CHECK-DAG: [[TYPE]] = !{!"vorn metering accumulator", [[ROOT:![0-9]+]], i64 0}
// CHECK-DAG: [[ROOT]] = !{!"Simple C/C++ TBAA"}
