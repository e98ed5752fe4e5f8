// clang at -O0 marks every function optnone; the plugin meters them anyway,
// and the inserted code survives code generation.
// RUN: %clang -O0 -fpass-plugin=%plugin -S -emit-llvm %s -o - | FileCheck %s --check-prefix=IR
// RUN: %clang -O2 -fpass-plugin=%plugin -S -emit-llvm %s -o - | FileCheck %s --check-prefix=IR

int twice(int x) { return x * 2; }

// IR-LABEL: define dso_local i32 @twice(
// IR:         load i64, i64* @__thread_local_fuel_used
// IR-NEXT:    add i64 %{{[0-9]+}}, {{[1-9][0-9]*}}, !vorn.metering
// IR:         call preserve_mostcc void @__commit_tls()
// IR-NEXT:    ret i32
