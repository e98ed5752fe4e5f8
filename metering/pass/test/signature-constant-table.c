// clang reads the wide signature constants from the table when it optimises
// for x86-64 (an exclusive-or with a memory operand in the loop, no 64-bit
// immediate), and neither at -O0 nor for another target.
// RUN: %clang --target=x86_64-linux-gnu -O2 -fno-unroll-loops -fno-vectorize -fpass-plugin=%plugin -S %s -o - | FileCheck %s
// RUN: %clang --target=x86_64-linux-gnu -O0 -fpass-plugin=%plugin -S -emit-llvm %s -o - | FileCheck %s --check-prefix=NONE
// RUN: %clang --target=aarch64-linux-gnu -O2 -fpass-plugin=%plugin -S -emit-llvm %s -o - | FileCheck %s --check-prefix=NONE

unsigned count_odd(const unsigned *values, unsigned long n) {
    unsigned count = 0;
    for (unsigned long i = 0; i < n; ++i) {
        if (values[i] & 1) count += values[i] >> 3;
    }
    return count;
}

// CHECK-LABEL: count_odd:
// CHECK-NOT:     movabsq
// CHECK:         xorq vorn.signature_constants{{(\+[0-9]+)?}}(%rip), %
// CHECK-NOT:     movabsq
// CHECK:         .size count_odd
// CHECK:       vorn.signature_constants:
// CHECK-NEXT:    .quad
// NONE-NOT:    vorn.signature_constants
