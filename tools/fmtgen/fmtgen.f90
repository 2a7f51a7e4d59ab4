! Reference outputs for tests/shared/format_test.cpp, produced by gfortran.
!
!   gfortran -ffree-line-length-none -o /tmp/fmtgen tools/fmtgen/fmtgen.f90 && /tmp/fmtgen
!
! Each case writes its items under its format to a scratch file, reads the
! records back byte for byte (trailing blanks included) and prints one C++
! table row: {"format", {items}, "record1\nrecord2"},   The value lists are
! given as text, read by gfortran's own list-directed reader and copied
! unchanged into the C++ row, so both sides start from the same doubles.
! The second section prints list-directed output of single values, trimmed:
! {"value", "text"},   CI does not run this program; paste its output into
! the tables of the test.
module fmtgen_io
  implicit none
  integer :: u
contains
  subroutine open_case()
    open(newunit=u, status='scratch', form='formatted', access='sequential')
  end subroutine

  ! A text as the body of a C++ string literal.
  function cxx(s) result(r)
    character(*), intent(in) :: s
    character(:), allocatable :: r
    integer :: i
    r = ''
    do i = 1, len(s)
      if (s(i:i) == '"' .or. s(i:i) == '\') then
        r = r // '\' // s(i:i)
      else
        r = r // s(i:i)
      end if
    end do
  end function

  ! The records of the scratch file, joined by \n, as a C++ literal body.
  function records() result(r)
    character(:), allocatable :: r
    character(200) :: buf
    integer :: n, ios, nrec
    character(:), allocatable :: line
    rewind(u)
    r = ''
    nrec = 0
    do
      line = ''
      do
        read(u, '(A)', advance='no', size=n, iostat=ios) buf
        if (ios > 0) stop 'read error'
        if (is_iostat_end(ios)) exit
        line = line // buf(1:n)
        if (is_iostat_eor(ios)) exit
      end do
      if (is_iostat_end(ios)) exit
      if (nrec > 0) r = r // '\n'
      r = r // cxx(line)
      nrec = nrec + 1
    end do
    close(u)
  end function

  integer function count_words(s)
    character(*), intent(in) :: s
    integer :: i
    logical :: inword
    count_words = 0
    inword = .false.
    do i = 1, len_trim(s)
      if (s(i:i) /= ' ' .and. .not. inword) count_words = count_words + 1
      inword = s(i:i) /= ' '
    end do
  end function

  ! The words of s wrapped as items: "1.5 -2" with kind R gives "R(1.5), R(-2)".
  function wrap(kind, s) result(r)
    character(*), intent(in) :: kind, s
    character(:), allocatable :: r
    integer :: i, j
    r = ''
    i = 1
    do
      do while (i <= len_trim(s))
        if (s(i:i) /= ' ') exit
        i = i + 1
      end do
      if (i > len_trim(s)) exit
      j = index(s(i:) // ' ', ' ') + i - 2
      if (len(r) > 0) r = r // ', '
      r = r // kind // '(' // s(i:j) // ')'
      i = j + 1
    end do
  end function

  subroutine row(f, items)
    character(*), intent(in) :: f, items
    character(:), allocatable :: rec
    rec = records()
    print '(A)', '    {"' // cxx(f) // '", {' // items // '}, "' // rec // '"},'
  end subroutine

  ! Reals: the format applied to the blank-separated values of vals.
  subroutine case_r(f, vals)
    character(*), intent(in) :: f, vals
    real(8), allocatable :: x(:)
    allocate(x(count_words(vals)))
    read(vals, *) x
    call open_case()
    write(u, f) x
    call row(f, wrap('R', vals))
  end subroutine

  subroutine case_i(f, vals)
    character(*), intent(in) :: f, vals
    integer(8), allocatable :: k(:)
    allocate(k(count_words(vals)))
    read(vals, *) k
    call open_case()
    write(u, f) k
    call row(f, wrap('I', vals))
  end subroutine

  subroutine case_l(f, vals)
    character(*), intent(in) :: f, vals
    logical, allocatable :: l(:)
    character(:), allocatable :: items
    integer :: i
    allocate(l(count_words(vals)))
    read(vals, *) l
    call open_case()
    write(u, f) l
    items = ''
    do i = 1, size(l)
      if (i > 1) items = items // ', '
      if (l(i)) then
        items = items // 'L(true)'
      else
        items = items // 'L(false)'
      end if
    end do
    call row(f, items)
  end subroutine

  ! Texts: each argument one item.
  subroutine case_a(f, a, b)
    character(*), intent(in) :: f, a
    character(*), intent(in), optional :: b
    call open_case()
    if (present(b)) then
      write(u, f) a, b
      call row(f, 'T("' // cxx(a) // '"), T("' // cxx(b) // '")')
    else
      write(u, f) a
      call row(f, 'T("' // cxx(a) // '")')
    end if
  end subroutine

  ! No items at all.
  subroutine case_none(f)
    character(*), intent(in) :: f
    call open_case()
    write(u, f)
    call row(f, '')
  end subroutine

  ! List-directed output of single values, without its padding.
  subroutine free_r(vals)
    character(*), intent(in) :: vals
    real(8), allocatable :: x(:)
    character(100) :: buf
    integer :: i
    character(:), allocatable :: w
    allocate(x(count_words(vals)))
    read(vals, *) x
    w = wrap('', vals)
    do i = 1, size(x)
      write(buf, *) x(i)
      print '(A)', '    {' // word(w, i) // ', "' // trim(adjustl(buf)) // '"},'
    end do
  end subroutine

  ! The i-th comma-separated piece of "(a), (b)" without its parentheses.
  function word(w, i) result(r)
    character(*), intent(in) :: w
    integer, intent(in) :: i
    character(:), allocatable :: r
    integer :: k, a, b
    a = 1
    do k = 1, i - 1
      a = index(w(a:), '), ') + a + 2
    end do
    b = index(w(a:), ')') + a - 2
    r = w(a + 1:b)
  end function
end module

program fmtgen
  use fmtgen_io
  implicit none
  real(8) :: r4(4)
  integer(8) :: k7(7) = [1, 2, 3, 4, 5, 6, 7]
  character(80) :: f

  print '(A)', '// ---- formatted output'
  ! Integers
  call case_i('(I5)', '7 -7 0')
  call case_i('(I5.3)', '7 -7')
  call case_i('(I3.0)', '0 5')
  call case_i('(I0)', '-123 0 42')
  call case_i('(I0.3)', '5 -5')
  call case_i('(I2)', '123 -5 -10')
  call case_i('(I4.4)', '-12')
  call case_i('(I20)', '-9223372036854775807')
  call case_i('(SP,I3,SS,I3,S,I3,I0)', '1 2 3 0')
  call case_i('(SP,I3.0,I3.0)', '0 1')
  call case_i('(3I4)', '1 2 3 4 5')
  call case_i('(G6.2,G0)', '42 -7')

  ! F
  call case_r('(F8.3)', '3.14159 -3.14159 0 -0.0 1234.5675 -0.0004 0.0005 999.9996 9999.9996')
  call case_r('(F5.0)', '0.5 1.5 2.5 -0.5 3.5')
  call case_r('(F6.2)', '0.125 0.375 -0.001 0.005 0.015 1.005')
  call case_r('(F4.2)', '-0.001 0.5 -0.5 9.999 10.0')
  call case_r('(F3.2,F1.0,F1.0,F2.0,F3.0)', '0.001 0.001 0.6 0.001 -0.3')
  call case_r('(F0.2)', '0.5 -0.5 123.456 -0.0 1e20')
  call case_r('(F0.0,F0.0,F0.1)', '0.3 2.5 0.04')
  call case_r('(F25.20)', '0.1')
  call case_r('(F30.5,F12.2,F12.2)', '1.7976931348623157e308 1e10 123456789012.5')
  call case_r('(SP,F6.2)', '1.5 0 -0.0')
  call case_r('(1PF10.3,-2PF10.3,2PF10.3)', '1.234 1234.5 1.23456')
  call case_r('(-3PF8.1)', '149.5 150.5 250 1250 -49')
  call case_r('(F10.3,F4.3,F8.1,F9.1,F3.1,F3.1,F2.1)', 'Inf Inf -Inf -Inf Inf -Inf NaN')
  call case_r('(SP,F4.1,F9.1,F8.1,F3.1)', 'Inf Inf Inf Inf')
  call case_r('(F0.2,F0.2,F0.2)', 'Inf -Inf NaN')

  ! E, D, ES
  call case_r('(E12.4)', '1.234 -1.234 0 -0.0 0.00012345 1e-100 1.234e100 9.99995 9.99994999 1e300 1e-300')
  call case_r('(E9.2,E9.2,E8.2,E8.2,E7.2,E7.2,E6.2)', '0.5 -0.5 0.5 -0.5 0.5 -0.5 0.5')
  call case_r('(E9.3,E8.3,E9.3E4,E12.3E4,E9.3E1,E9.3E1)', '1e100 1e100 1e100 1.234e-300 1.234e5 1.234e10')
  call case_r('(E10.3,E10.3,E12.4E3,E12.4E3)', '1.234e-100 1.234e-300 1.5 -2.5e-200')
  call case_r('(E12.3)', 'NaN Inf -Inf')
  call case_r('(D10.3,D10.3,D12.4)', '1.234e10 1.234e100 -0.5')
  call case_r('(ES10.3)', '1.234e10 1.234e-100 0 -0.0 9.9995 9.9996')
  call case_r('(ES12.3E3,ES12.3E1,ES10.0,ES10.0)', '-1.234e-100 1e5 2.5 3.5')
  call case_r('(1PE12.4)', '1.234 0 -0.0012345')
  call case_r('(2PE12.4,-1PE12.4,-2PE12.4,1PE10.0,5PE12.4)', '1.234 1.234 0 1.5 1.234')
  call case_r('(2PD12.3)', '1e100')

  ! G
  call case_r('(G12.6)', '-708.2431 0 -0.0 0.1 0.09999995 0.099999949 9.9999995 999999.5 999999.4 1e6 123456.7 0.0001 1e-10 1e10 1.5 -1.5')
  call case_r('(G12.5)', '1e10 1e100 0.1 99999.5 99999.49 0.099999 0.0999995 0.09999949 -0.0999995')
  call case_r('(G10.2)', '0.05 0.5 1.5 2.5 0.125 99.5 99.4 0.095 0.0949 0.0951')
  ! Doubles that lie on a switch point 10**s * (1 - 0.5/10**d): gfortran
  ! takes the wider fixed form although the value rounds down.
  call case_r('(G14.1,G12.2,1PG20.2,G12.6)', '0.95 -9.95 0.995 99.99995')
  call case_r('(G14.6)', '3.14159265358979 -2.5e-7 12345678.9 0.5')
  call case_r('(G11.4)', '1234.5 9999.5 0.12345 -0.00012345')
  call case_r('(G12.5E1,G12.5E1,G12.4E3,G12.4E3,G12.4E3)', '1e10 1.5 0 1e5 1.234e-5')
  call case_r('(1PG12.4,1PG12.4,1PG12.4,2PG12.4)', '1.234 1.234e5 0 1.234e5')
  call case_r('(G8.5,G5.1,G4.1,G3.1,G6.1,G6.1,G6.1)', '1.5 1 1 1 1 0.5 10')
  call case_r('(G12.3)', 'NaN Inf -Inf')
  call case_r('(G0)', '-708.2431 1 0.1 1e100 1e-5 0 -0.0 Inf -Inf NaN')
  call case_r('(G0.3)', '0 123456 0.1 1e100')
  call case_r('(G0.5)', '1234.5 0.01')
  call case_r('(1P,G0)', '-9.994999999999998e-06 0.5')
  call case_l('(G3.1,G0)', 'T F')
  call case_a('(G5.1)', 'abc')
  call case_a('(G0)', 'abc')

  ! A and L
  call case_a('(A3)', 'abcdef')
  call case_a('(A6)', 'xy')
  call case_a('(A)', 'xy')
  call case_a('(A1,A)', '', 'b')
  call case_a('(2A4)', 'abcdef', 'gh')
  call case_l('(L3,L1,L)', 'T F T')

  ! Positioning
  call case_i('(I4,2X,I4)', '1 2')
  call case_i('(I3,T8,I3)', '5 6')
  call case_i('(I3,T10,I2,TL5,I1)', '4 5 6')
  call case_none('("abcdef",TL3,"X",TR2,"Y")')
  call case_none('(T5,"ab",T2,"c")')
  call case_none('("ab",TL5,"X")')
  call case_none('(3X,"ab",3X)')
  call case_none('("abc",T10)')
  call case_i('("[",I3,T1,"]")', '5')
  call case_i('(I3,5X)', '4')

  ! Records, colon, ends of the item list
  call case_i('(I2,/)', '1')
  call case_i('(I2,//,I2)', '1 2')
  call case_i('(/I2/)', '1')
  call case_i('(I3,2X,/,5X,I2)', '1 2')
  call case_i('(I2,3(I3,:,"x"))', '1 2 3')
  call case_i('(3(I3,"x"))', '1 2')
  call case_i('("a",I2,"b",I2,"c")', '1')
  call case_none('("a",I2,"b")')
  call case_none('(I4)')

  ! Reversion
  call case_i('(I2,2(I3,"x"),I4)', '1 2 3 4 5 6 7')
  call case_i('(I2,2(I3,"x"))', '1 2 3 4 5 6 7')
  call case_i('(I2,2(/,1X,2I3))', '1 2 3 4 5 6 7')
  call case_i('(2I3)', '1 2 3 4 5')
  call case_i('(1X,2(I2,1X),(I3))', '1 2 3 4 5')
  call case_i('(2(I2,(I3)))', '1 2 3 4 5 6')
  call case_i('(I2,2(I3,2(I1)))', '1 2 3 4 5 6 7 8 9')
  call case_r('(F6.1,1PE10.2)', '1.5 2.5 3.5 4.5')
  call case_r('(1P,2(F8.2,E12.3),0P)', '1.5 1.5 1.5 1.5 1.5 1.5')
  call case_r('(2PE12.3/E12.3)', '1.5 1.5')
  call case_i('(SP,2I3/I3)', '1 2 3')

  ! Texts, Hollerith, blanks and commas
  call case_i('(''it''''s'',1X,"a""b",I2)', '5')
  call case_i('(I4,3HabcI2)', '1 2 3 4')
  call case_i('(5H a b,I2)', '7')
  call case_i('(I 4,I2)', '1 2')
  call case_i('(I4 2I3)', '1 2')
  call case_i('(2X8I3)', '1 2 3 4')
  call case_i('( 2 ( I3 ) )', '1 2')
  call case_r('(F8 . 2)', '1.5')
  call case_i('(BN,I3,BZ,I3)', '1 2')

  ! Mixed lists, written out
  f = "(I4,' LogL=',G12.6,' S2=',G12.5,I7,' df')"
  call open_case()
  write(u, f) 3, -708.2431d0, 1.23456789d0, 120
  call row(trim(f), 'I(3), R(-708.2431), R(1.23456789), I(120)')
  f = "(' Order' I3 ' ' A21 I6 F9.3)"
  call open_case()
  write(u, f) 2, 'site.row', 12, 0.1d0
  call row(trim(f), 'I(2), T("site.row"), I(12), R(0.1)')
  f = '(I6,5G14.6,1000(/,6X,5G14.6))'
  r4 = [1.5d0, -2.25d0, 1d-3, 123456.7d0]
  call open_case()
  write(u, f) 7_8, r4, r4, r4
  call row(trim(f), 'I(7), ' // rep3('R(1.5), R(-2.25), R(1e-3), R(123456.7)'))
  f = '(I2,A4,L2,F5.1)'
  call open_case()
  write(u, f) k7(1), 'ab', .true., 2.5d0, k7(2), 'cdefg', .false., -2.5d0
  call row(trim(f), 'I(1), T("ab"), L(true), R(2.5), I(2), T("cdefg"), L(false), R(-2.5)')

  print '(A)', '// ---- list-directed output of one REAL(8)'
  call free_r('1 0.1 1e-5 1e10 123456789 -2.5 1e100 0 -0.0 1.7976931348623157e308 2.2250738585072014e-308')
  call free_r('0.09999999999999999 1e16 9.999999999999999e15 1e17 1e-310 12345.678 -1e-37 NaN Inf -Inf')
contains
  function rep3(s) result(r)
    character(*), intent(in) :: s
    character(:), allocatable :: r
    r = s // ', ' // s // ', ' // s
  end function
end program
