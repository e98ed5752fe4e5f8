; On x86-64 and AArch64 the flush keeps nearly every register: its
; declaration and every call of it use that convention, including a call the
; unit made itself of a declaration it brought. Elsewhere it is a plain C call.
; RUN: sed 's/@TRIPLE@/x86_64-unknown-linux-gnu/' %s | %opt -passes=vorn-metering -S | FileCheck %s --check-prefix=MOST
; RUN: sed 's/@TRIPLE@/aarch64-unknown-linux-gnu/' %s | %opt -passes=vorn-metering -S | FileCheck %s --check-prefix=MOST
; RUN: sed 's/@TRIPLE@/riscv64-unknown-linux-gnu/' %s | %opt -passes=vorn-metering -S | FileCheck %s --check-prefix=PLAIN

target triple = "@TRIPLE@"

declare hidden void @__commit_tls()

define void @flushes_by_hand() {
  call void @__commit_tls()
  ret void
}

; MOST:       declare hidden preserve_mostcc void @__commit_tls()
; MOST-LABEL: define void @flushes_by_hand(
; MOST:         call preserve_mostcc void @__commit_tls()
; MOST-NEXT:    call preserve_mostcc void @__commit_tls()
; MOST-NEXT:    ret void

; PLAIN:       declare hidden void @__commit_tls()
; PLAIN-LABEL: define void @flushes_by_hand(
; PLAIN:         call void @__commit_tls()
; PLAIN-NEXT:    call void @__commit_tls()
; PLAIN-NEXT:    ret void
