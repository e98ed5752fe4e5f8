; No flush ahead of calls that never return, on paths that keep unwinding, or
; in functions that never return; those blocks still get their updates.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s

declare void @panic(i8*) noreturn
declare void @may_throw()
declare void @drop(i8*)
declare i32 @__gxx_personality_v0(...)

define i32 @checked(i32 %x, i8* %msg) {
entry:
  %bad = icmp slt i32 %x, 0
  br i1 %bad, label %fail, label %ok
fail:
  %x.wide = sext i32 %x to i64
  %m = getelementptr i8, i8* %msg, i64 %x.wide
  call void @panic(i8* %m)
  unreachable
ok:
  ret i32 %x
}

; CHECK-LABEL: define i32 @checked(
; CHECK:       fail:
; CHECK:         add i64 %vorn.fuel{{[0-9]*}}, 3
; CHECK-NOT:     @__commit_tls
; CHECK:         call void @panic(
; CHECK-NEXT:    unreachable
; CHECK:       ok:
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    ret i32 %x

define void @unwinds(i8* %p) personality i32 (...)* @__gxx_personality_v0 {
entry:
  invoke void @may_throw() to label %done unwind label %cleanup
done:
  ret void
cleanup:
  %lp = landingpad { i8*, i32 } cleanup
  call void @drop(i8* %p)
  resume { i8*, i32 } %lp
}

; CHECK-LABEL: define void @unwinds(
; CHECK:       done:
; CHECK-NEXT:    call void @__commit_tls()
; CHECK-NEXT:    ret void
; CHECK:       cleanup:
; CHECK-NOT:     @__commit_tls
; CHECK:         resume
; CHECK-NEXT:  {{^}}}

define void @never_returns(i8* %msg) noreturn {
  %n = ptrtoint i8* %msg to i64
  %m = add i64 %n, 1
  %q = inttoptr i64 %m to i8*
  call void @panic(i8* %q)
  unreachable
}

; CHECK-LABEL: define void @never_returns(
; CHECK:         add i64 %vorn.fuel{{[0-9]*}}, 2
; CHECK-NOT:     @__commit_tls
; CHECK:       {{^}}}
