; Metered code touches the accumulators and may end the process, so claims
; that a function or call leaves memory alone or always returns are dropped.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s

declare i32 @elsewhere(i32) readnone willreturn

define i32 @pure(i32 %x) readnone willreturn {
  %y = mul i32 %x, %x
  %z = call i32 @elsewhere(i32 %y) readnone
  ret i32 %z
}

; CHECK: declare i32 @elsewhere(i32){{$}}
; CHECK:       define i32 @pure(i32 %x) #[[ATTRS:[0-9]+]]
; CHECK:         %z = call i32 @elsewhere(i32 %y){{$}}
; CHECK: attributes #[[ATTRS]] = { "vorn-metered" }
