! Writes subrecords.bin: two sequential records, the integers 1, 2, 3 and
! the integer 9, from a program built with a subrecord length of 4 bytes,
! so that the first record is split into three subrecords.
! See make_fixtures.sh.
program subrecords
  implicit none
  integer :: u
  open(newunit=u, file='subrecords.bin', form='unformatted', access='sequential', status='replace')
  write(u) 1, 2, 3
  write(u) 9
  close(u)
end program subrecords
