! The host-callable wrappers called from Fortran as the framework's own
! programs call them: every argument by address, text as character
! constants and fields whose lengths follow as hidden trailing arguments.
! Opens the simulated card at device number 0 (the test sets QORSIM), reads
! the card type key by its name and by its number, and closes the card.
! Each result is printed; the exit status is 1 when one differs from what
! the card should give.
program wrappers_from_fortran
  implicit none
  ! Room for the library's card handle, 8-byte aligned (the suite checks
  ! that the handle fits 32768 bytes).
  integer(8) :: handle(4096)
  character(len=16) :: name
  integer(4) :: brk, mode, dmac, key, bytes, ctype, status, failed
  integer(4), external :: m$qub_open, m$qub_getkey, m$qub_close, m$qub_name2key

  handle = 0
  brk = 0
  mode = 0
  failed = 0
  status = m$qub_open(handle, 'QORQUB,DEVNO=0,IOM=NONE', brk, mode)
  call check('open', status, 1)
  if (status /= 1) stop 1
  ! A constant, then a blank-padded field.
  key = m$qub_name2key(handle, 'CTYPE')
  call check('name2key CTYPE', key, 101)
  name = 'CTYPE'
  key = m$qub_name2key(handle, name)
  call check('name2key CTYPE padded to 16', key, 101)
  dmac = 0
  bytes = 4
  ctype = -1
  status = m$qub_getkey(handle, dmac, key, ctype, bytes)
  call check('getkey CTYPE', status, 1)
  call check('card type', ctype, 5)
  status = m$qub_close(handle)
  call check('close', status, 1)
  if (failed /= 0) stop 1

contains

  subroutine check(what, got, want)
    character(len=*), intent(in) :: what
    integer(4), intent(in) :: got, want
    if (got == want) then
      write (*, '(A,": ",I0)') what, got
    else
      write (*, '(A,": ",I0," (expected ",I0,")")') what, got, want
      failed = failed + 1
    end if
  end subroutine check

end program wrappers_from_fortran
