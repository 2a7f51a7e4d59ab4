! Reference values for the list-directed reading tests in
! tests/shared/listread_test.cpp, produced by gfortran's own READ.
!
!   gfortran -o /tmp/listgen tools/listgen/listgen.f90 && /tmp/listgen
!
! Each case writes its records ("|" separates them) to a scratch file and
! reads them back with list-directed READs into items preset to a value
! that no input holds, so that an item the READ leaves alone (an empty
! value, an item after "/") shows as untouched.  It prints one C++ table
! row per case.  Numbers: {{records}, n, status, {items}, m, {items}},
! where a first READ takes n REAL(8) items and a second one, on the same
! unit, m items (0: none); status is 0 after a good read, k > 0 when
! gfortran refuses the value of item k (read from its message), -1 when
! the records run out; M marks an untouched item.  Words: {"record",
! {items}} for one READ of three CHARACTER(8) items, "" untouched.
! CI does not run this program; paste its output into the tables.
program listgen
  implicit none
  real(8), parameter :: untouched = -7777.0d0

  ! Records ("|" between them), items of the first READ, of the second.
  type :: case_t
    character(len=40) :: records
    integer :: n, m
  end type
  type(case_t), parameter :: numbers(*) = [ &
      case_t('3*2.5', 3, 0), case_t('2* 7', 3, 0), case_t('2*,7', 3, 0), case_t('1,,3', 3, 0), &
      case_t('1,2*,,3', 5, 0), case_t('2*1 2*2', 3, 0), case_t('03*1', 3, 0), case_t('-2.5 2*-1', 3, 0), &
      case_t('2*1.5d1 1', 3, 0), &
      ! "/" ending the read
      case_t('1 / 5', 3, 0), case_t('1/5', 3, 0), case_t('2*1/', 3, 0), case_t('2*/', 3, 0), case_t('/', 2, 0), &
      case_t('1 2,/', 3, 0), &
      ! across records, and a second READ after the first
      case_t('5*1|4', 3, 1), case_t('3*2.5|8', 2, 1), case_t('2*5|3*6|9', 3, 1), case_t('1 2*|3', 3, 1), &
      case_t('1 /|3 4', 3, 2), case_t('1|/', 3, 0), case_t('2*1||4', 3, 0), case_t('1|2*5', 3, 0), &
      case_t('1 2|,3', 3, 0), case_t('1 2,|,3', 3, 0), case_t('1,|,|5', 3, 0), case_t('200000000*1', 3, 0), &
      case_t('1 2|3', 0, 1), &
      ! refused values
      case_t('0*1', 3, 0), case_t('*3', 3, 0), case_t('2*x', 3, 0), case_t('1 2*x', 3, 0), case_t('-2*1', 3, 0), &
      case_t('+2*1', 3, 0), case_t('2*3*4', 3, 0), case_t('1 0*', 3, 0), case_t('200000001*1', 3, 0), &
      ! the records run out
      case_t('1,2,', 3, 0), case_t('2*,', 3, 0)]
  character(len=40), parameter :: words(*) = [character(len=40) :: &
      '2*ab cd', 'ab/cd x', '2*,cd', 'x,,y', '3*a/b', '*ab a*b 2*x', '1.5 2*7e0', 'ab,/']
  integer :: k

  do k = 1, size(numbers)
    call number_case(trim(numbers(k)%records), numbers(k)%n, numbers(k)%m)
  end do
  print '(A)', ''
  do k = 1, size(words)
    call word_case(trim(words(k)))
  end do

contains

  ! Writes the records of `spec` to a scratch unit and rewinds it.
  integer function scratch(spec) result(u)
    character(*), intent(in) :: spec
    integer :: a, b
    open(newunit=u, status='scratch', form='formatted', access='sequential')
    a = 1
    do
      b = index(spec(a:), '|')
      if (b == 0) exit
      write(u, '(A)') spec(a:a + b - 2)
      a = a + b
    end do
    write(u, '(A)') spec(a:)
    rewind(u)
  end function

  ! The records as a C++ list of string literals.
  function record_list(spec) result(r)
    character(*), intent(in) :: spec
    character(:), allocatable :: r
    integer :: i
    r = '{"'
    do i = 1, len(spec)
      if (spec(i:i) == '|') then
        r = r // '", "'
      else
        r = r // spec(i:i)
      end if
    end do
    r = r // '"}'
  end function

  ! Items as a C++ list: M for untouched, else the value.
  function item_list(a) result(r)
    real(8), intent(in) :: a(:)
    character(:), allocatable :: r
    integer :: i
    r = '{'
    do i = 1, size(a)
      if (i > 1) r = r // ', '
      if (a(i) == untouched) then
        r = r // 'M'
      else
        r = r // number_text(a(i))
      end if
    end do
    r = r // '}'
  end function

  ! A value in full (G0 gives 17 digits) without the trailing zeros of
  ! its fraction: the same double to a C++ reader.
  function number_text(x) result(r)
    real(8), intent(in) :: x
    character(:), allocatable :: r
    character(40) :: buf
    write(buf, '(G0)') x
    r = trim(buf)
    if (scan(r, 'Ee') == 0 .and. index(r, '.') > 0) then
      do while (r(len(r):len(r)) == '0' .and. r(len(r) - 1:len(r) - 1) /= '.')
        r = r(1:len(r) - 1)
      end do
    end if
  end function

  subroutine number_case(spec, n, m)
    character(*), intent(in) :: spec
    integer, intent(in) :: n, m
    real(8) :: a(n), b(m)
    integer :: u, ios, status, at
    character(200) :: msg
    character(12) :: text
    a = untouched
    b = untouched
    msg = ''
    u = scratch(spec)
    read(u, *, iostat=ios, iomsg=msg) a
    status = 0
    if (ios < 0) status = -1
    if (ios > 0) then
      at = index(msg, ' item ')
      if (at == 0) error stop 'no item number in the message'
      read(msg(at + 6:), *) status
    end if
    if (m > 0) then
      if (ios /= 0) error stop 'a second read after a failed one'
      read(u, *, iostat=ios) b
      if (ios /= 0) error stop 'the second read failed'
    end if
    close(u)
    write(text, '(I0)') status
    print '(A)', '    {' // record_list(spec) // ', ' // itoa(n) // ', ' // trim(text) // ', ' // item_list(a) // &
        ', ' // itoa(m) // ', ' // item_list(b) // '},'
  end subroutine

  subroutine word_case(spec)
    character(*), intent(in) :: spec
    character(8) :: a(3)
    character(:), allocatable :: r
    integer :: u, ios, i
    a = '@'
    u = scratch(spec)
    read(u, *, iostat=ios) a
    if (ios /= 0) error stop 'a word case failed'
    close(u)
    r = '    {"' // spec // '", {'
    do i = 1, 3
      if (i > 1) r = r // ', '
      if (a(i) == '@') then
        r = r // '""'
      else
        r = r // '"' // trim(a(i)) // '"'
      end if
    end do
    print '(A)', r // '}},'
  end subroutine

  function itoa(i) result(r)
    integer, intent(in) :: i
    character(:), allocatable :: r
    character(12) :: buf
    write(buf, '(I0)') i
    r = trim(buf)
  end function

end program
