! Reference output for the test Format.ParsedFormatsReusedOverManyRecords
! (tests/shared/format_test.cpp), written by gfortran:
!
!   gfortran -o /tmp/format_reuse tests/shared/format_reuse.f90 && \
!     /tmp/format_reuse > tests/data/fio/format_reuse.txt
!
! Four formats, each with its own state (scale factors, sign modes, groups
! and reversion), written in turn for 60 records, one WRITE statement per
! format and record as a report writer does.  The values are quotients of
! exact integers, so gfortran and the C++ compiler start from the same
! doubles.
program format_reuse
  implicit none
  integer :: k
  double precision :: x, y, z, w
  do k = 1, 60
    x = dble(13 * k * k - 500 * k) / 64.0d0
    y = dble(k) / 3.0d0
    z = dble(k) * 1.0d5 / 7.0d0
    w = -1.0d0 / dble(k * k)
    write (*, '(I8,4X,G12.5,G12.4,G12.4)') k, x, y, z
    write (*, '(2G12.4)') y, w
    write (*, '(1P,E12.4,SP,F9.3,0P,I5)') x, y, k
    write (*, '(A,2(I3,F8.2))') 'r', k, x, k + 1, y, k + 2, z
  end do
end program format_reuse
