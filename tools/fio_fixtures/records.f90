! Writes the unformatted files that the channel tests compare against:
!   sequential.bin  three sequential records: empty, one integer, and
!                   an integer, a double and two characters;
!   direct.bin      direct access, record length 8 bytes, record 2 written
!                   first with a single integer (padded), then record 1.
! See make_fixtures.sh.
program records
  implicit none
  integer :: u
  open(newunit=u, file='sequential.bin', form='unformatted', access='sequential', status='replace')
  write(u)
  write(u) 42
  write(u) -1, 1.5d0, 'ab'
  close(u)
  open(newunit=u, file='direct.bin', form='unformatted', access='direct', recl=8, status='replace')
  write(u, rec=2) 7
  write(u, rec=1) 1, 2
  close(u)
end program records
