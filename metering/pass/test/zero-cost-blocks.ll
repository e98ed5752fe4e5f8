; Blocks that only branch or return, after at most one load or store, carry no
; update; calibration: a trap costs 1, a byte swap or a leading-zero count 2.
; RUN: %opt -passes=vorn-metering -S %s | FileCheck %s

declare void @llvm.trap()
declare i32 @llvm.bswap.i32(i32)
declare i64 @llvm.ctlz.i64(i64, i1)
declare void @llvm.dbg.value(metadata, metadata, metadata)
declare void @llvm.lifetime.start.p0i8(i64, i8*)

; CHECK-LABEL: define i32 @constant(
; CHECK-NOT:   @__thread_local_fuel_used
; CHECK:       call void @__commit_tls()
; CHECK-NEXT:  ret i32 7
define i32 @constant() {
  ret i32 7
}

; A multi-way branch mapping a number to another: no update anywhere.
; CHECK-LABEL: define i32 @map(
; CHECK-NOT:   @__thread_local_fuel_used
; CHECK:       call void @__commit_tls()
define i32 @map(i32 %x) {
entry:
  switch i32 %x, label %other [ i32 1, label %one
                                i32 2, label %two ]
one:
  br label %out
two:
  br label %out
other:
  br label %out
out:
  %r = phi i32 [ 10, %one ], [ 20, %two ], [ 0, %other ]
  ret i32 %r
}

; One load or one store, casts that change nothing and hints: still free.
; CHECK-LABEL: define i64 @getter(
; CHECK-NOT:   @__thread_local_fuel_used
; CHECK:       ret i64
define i64 @getter(i64* %p, i8* %q) {
  %field = getelementptr i64, i64* %p, i64 2
  %slot = bitcast i8* %q to i64*
  call void @llvm.lifetime.start.p0i8(i64 8, i8* %q)
  call void @llvm.dbg.value(metadata i64* %p, metadata !1, metadata !DIExpression())
  %v = load i64, i64* %field
  ret i64 %v
}

; A second memory access is work.
; CHECK-LABEL: define void @copy(
; CHECK:       add i64 %vorn.fuel{{[0-9]*}}, 1
define void @copy(i64* %from, i64* %to) {
  %v = load i64, i64* %from
  store i64 %v, i64* %to
  ret void
}

; CHECK-LABEL: define void @trap(
; CHECK:       add i64 %vorn.fuel{{[0-9]*}}, 1
; CHECK-NOT:   @__commit_tls
define void @trap() {
  call void @llvm.trap()
  unreachable
}

; CHECK-LABEL: define i32 @swap(
; CHECK:       add i64 %vorn.fuel{{[0-9]*}}, 2
define i32 @swap(i32 %x) {
  %r = call i32 @llvm.bswap.i32(i32 %x)
  ret i32 %r
}

; CHECK-LABEL: define i64 @leading_zeros(
; CHECK:       add i64 %vorn.fuel{{[0-9]*}}, 2
define i64 @leading_zeros(i64 %x) {
  %r = call i64 @llvm.ctlz.i64(i64 %x, i1 false)
  ret i64 %r
}

!llvm.module.flags = !{!0}
!0 = !{i32 2, !"Debug Info Version", i32 3}
!1 = !DILocalVariable(name: "p", scope: !2)
!2 = distinct !DISubprogram(name: "getter", unit: !3)
!3 = distinct !DICompileUnit(language: DW_LANG_C99, file: !4)
!4 = !DIFile(filename: "getter.c", directory: "/")

; Local variables live in stack slots until the optimiser promotes them: their
; loads and stores are free, the arithmetic between them is not.
; CHECK-LABEL: define i32 @locals(
; CHECK:         add i64 %vorn.fuel{{[0-9]*}}, 1
; CHECK-NEXT:    store i64
define i32 @locals(i32 %x) {
  %slot = alloca i32
  %pair = alloca { i32, i32 }
  store i32 %x, i32* %slot
  %v = load i32, i32* %slot
  %w = add i32 %v, 1
  %second = getelementptr inbounds { i32, i32 }, { i32, i32 }* %pair, i64 0, i32 1
  store i32 %w, i32* %second
  %r = load i32, i32* %second
  ret i32 %r
}
