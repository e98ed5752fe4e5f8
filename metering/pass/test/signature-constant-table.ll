; On x86-64, after optimisation, the wide constants folded into the pending
; signature are read from one table of the unit's constants (each distinct
; value once), right before the exclusive-or that uses them, so that code
; generation makes one exclusive-or with a memory operand of the two. A
; constant that fits an immediate, the program's own exclusive-ors, the fuel
; and any other target stay as they are; the values, and so the figures, do
; not change.
; RUN: %opt -passes=vorn-metering-signature-table -S %s | FileCheck %s
; RUN: sed -e 's/^target triple = .*/target triple = "aarch64-unknown-linux-gnu"/' %s \
; RUN:   | %opt -passes=vorn-metering-signature-table -S | FileCheck %s --check-prefix=OTHER
; RUN: %opt -passes=vorn-metering-signature-table -S %s | llc -O2 | FileCheck %s --check-prefix=ASM

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"

@__thread_local_fuel_used = external hidden thread_local(initialexec) global i64
@__thread_local_runtime_signature = external hidden thread_local(initialexec) global i64
declare hidden void @__commit_tls() nounwind
declare void @work()

; CHECK: @vorn.signature_constants = internal global [4 x i64] [i64 -1718085273561931123, i64 5938731210392089211, i64 -1718085273561931123, i64 0], align 8
; OTHER-NOT: vorn.signature_constants

; A loop that calls nothing: its pending signature is a phi folded in two
; blocks, and handed over once at the end.
; CHECK-LABEL: define i64 @loop(
; CHECK:       body:
; CHECK:         %vorn.constant = load i64, i64* getelementptr inbounds ([4 x i64], [4 x i64]* @vorn.signature_constants, i64 0, i64 0), align 8
; CHECK-NEXT:    %sig.body = xor i64 %sig, %vorn.constant
; CHECK:       odd:
; CHECK:         %vorn.constant1 = load i64, i64* getelementptr inbounds ([4 x i64], [4 x i64]* @vorn.signature_constants, i64 0, i64 1), align 8
; CHECK-NEXT:    %sig.odd = xor i64 %sig.body, %vorn.constant1
; CHECK:       done:
; CHECK:         %fuel.total = add i64 %fuel.acc, %fuel
; CHECK:         %sig.total = xor i64 %sig.acc, %sig
; OTHER-LABEL: define i64 @loop(
; OTHER:         %sig.body = xor i64 %sig, -1718085273561931123
; OTHER:         %sig.odd = xor i64 %sig.body, 5938731210392089211
; The loop body's exclusive-or takes its constant from memory.
; ASM-LABEL: loop:
; ASM:         xorq vorn.signature_constants(%rip), %
; ASM-NOT:     movabsq
; ASM:         .size loop
define i64 @loop(i64* %p, i64 %n) "vorn-metered" {
entry:
  br label %head
head:
  %i = phi i64 [ 0, %entry ], [ %next, %latch ]
  %sum = phi i64 [ 0, %entry ], [ %sum.next, %latch ]
  %fuel = phi i64 [ 0, %entry ], [ %fuel.next, %latch ]
  %sig = phi i64 [ 0, %entry ], [ %sig.next, %latch ]
  %more = icmp ult i64 %i, %n
  br i1 %more, label %body, label %done
body:
  %fuel.body = add i64 %fuel, 4
  %sig.body = xor i64 %sig, -1718085273561931123
  %at = getelementptr i64, i64* %p, i64 %i
  %v = load i64, i64* %at
  %bit = and i64 %v, 1
  %is.odd = icmp ne i64 %bit, 0
  br i1 %is.odd, label %odd, label %latch
odd:
  %fuel.odd = add i64 %fuel.body, 2
  %sig.odd = xor i64 %sig.body, 5938731210392089211
  br label %latch
latch:
  %fuel.next = phi i64 [ %fuel.body, %body ], [ %fuel.odd, %odd ]
  %sig.next = phi i64 [ %sig.body, %body ], [ %sig.odd, %odd ]
  %sum.next = add i64 %sum, %v
  %next = add i64 %i, 1
  br label %head
done:
  %fuel.acc = load i64, i64* @__thread_local_fuel_used
  %fuel.total = add i64 %fuel.acc, %fuel
  store i64 %fuel.total, i64* @__thread_local_fuel_used
  %sig.acc = load i64, i64* @__thread_local_runtime_signature
  %sig.total = xor i64 %sig.acc, %sig
  store i64 %sig.total, i64* @__thread_local_runtime_signature
  call void @__commit_tls()
  ret i64 %sum
}

; The same constant again uses the same entry; a constant that fits an
; immediate, a select of two pending values and the program's own wide
; exclusive-or are left alone.
; CHECK-LABEL: define i64 @straight(
; CHECK:         %vorn.constant = load i64, i64* getelementptr inbounds ([4 x i64], [4 x i64]* @vorn.signature_constants, i64 0, i64 0)
; CHECK-NEXT:    %s1 = xor i64 %acc, %vorn.constant
; CHECK:         %s2 = xor i64 %s1, 12345
; CHECK:         %own = xor i64 %x, -1718085273561931123
; CHECK:         %s3 = select i1 %c, i64 %s2, i64 %s1
define i64 @straight(i64 %x, i1 %c) "vorn-metered" {
  %acc = load i64, i64* @__thread_local_runtime_signature
  %s1 = xor i64 %acc, -1718085273561931123
  %s2 = xor i64 %s1, 12345
  %own = xor i64 %x, -1718085273561931123
  %s3 = select i1 %c, i64 %s2, i64 %s1
  store i64 %s3, i64* @__thread_local_runtime_signature
  call void @__commit_tls()
  ret i64 %own
}

; A choice between two constants, at least one of them wide, becomes one load
; from two neighbouring entries, indexed by the same condition; a choice
; between two narrow ones stays.
; CHECK-LABEL: define void @choice(
; CHECK:         %vorn.constant_index = select i1 %c, i64 2, i64 3
; CHECK-NEXT:    [[ENTRY:%[0-9]+]] = getelementptr inbounds [4 x i64], [4 x i64]* @vorn.signature_constants, i64 0, i64 %vorn.constant_index
; CHECK-NEXT:    %vorn.constant = load i64, i64* [[ENTRY]], align 8
; CHECK-NEXT:    %s1 = xor i64 %acc, %vorn.constant
; CHECK:         %narrow = select i1 %c, i64 7, i64 0
; CHECK-NEXT:    %s2 = xor i64 %s1, %narrow
; ASM-LABEL: choice:
; ASM-NOT:     movabsq
; ASM:         xorq {{.*}}(,%{{[a-z0-9]+}},8), %
; ASM:         .size choice
define void @choice(i1 %c) "vorn-metered" {
  %acc = load i64, i64* @__thread_local_runtime_signature
  %pick = select i1 %c, i64 -1718085273561931123, i64 0
  %s1 = xor i64 %acc, %pick
  %narrow = select i1 %c, i64 7, i64 0
  %s2 = xor i64 %s1, %narrow
  store i64 %s2, i64* @__thread_local_runtime_signature
  call void @__commit_tls()
  ret void
}

; A function that is not metered keeps its constants.
; CHECK-LABEL: define void @not_metered(
; CHECK:         xor i64 %acc, 5938731210392089211
define void @not_metered() {
  %acc = load i64, i64* @__thread_local_runtime_signature
  %s = xor i64 %acc, 5938731210392089211
  store i64 %s, i64* @__thread_local_runtime_signature
  ret void
}
