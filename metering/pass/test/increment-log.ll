; The increment log lists, per function, the fuel increments left after
; optimisation. The plugin puts itself at the start of the default pipeline,
; and blocks that always run together end up as one increment.
; RUN: rm -f %t.log
; RUN: %opt -passes='default<O2>' -vorn-metering-cost-log=%t.log -disable-output %s
; RUN: FileCheck %s < %t.log

declare void @side(i32)

; Costs 1 and 3, merged into one increment of 4.
define void @straight(i32 %x) {
entry:
  %a = mul i32 %x, 3
  br label %next
next:
  %b = mul i32 %a, 5
  %c = add i32 %b, 1
  call void @side(i32 %c)
  ret void
}

; A call between two updates keeps them apart.
define void @split(i32 %x) {
entry:
  %a = mul i32 %x, 3
  call void @side(i32 %a)
  br label %next
next:
  %b = mul i32 %x, 5
  %c = add i32 %b, 1
  call void @side(i32 %c)
  ret void
}

; CHECK: {{^}}straight 4{{$}}
; CHECK: {{^}}split 2 3{{$}}
; CHECK-NOT: {{.}}
