// A record of two 64-bit fields comes back in two registers on both targets,
// but the front end lowers the call differently: for x86-64 as a structure
// that the caller splits into its slot field by field, for 64-bit Arm as an
// array stored whole. The caller draws the same on both: the call and the
// addition.
// RUN: %clang --target=x86_64-linux-gnu -O0 -fpass-plugin=%plugin -S -emit-llvm %s -o - | FileCheck %s
// RUN: %clang --target=aarch64-linux-gnu -O0 -fpass-plugin=%plugin -S -emit-llvm %s -o - | FileCheck %s

struct pair {
    long first;
    long second;
};
struct pair make_pair(long a, long b);

long sum_of_pair(long a, long b) {
    struct pair p = make_pair(a, b);
    return p.first + p.second;
}

// CHECK-LABEL: define dso_local i64 @sum_of_pair(
// CHECK:         load i64, i64* @__thread_local_fuel_used
// CHECK-NEXT:    add i64 %{{[0-9]+}}, 2, !vorn.metering
// CHECK-NEXT:    store i64 %{{[0-9]+}}, i64* @__thread_local_fuel_used
// CHECK-NOT:     @__thread_local_fuel_used
// CHECK:         call preserve_mostcc void @__commit_tls()
