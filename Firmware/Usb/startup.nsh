@echo -off
# Run by the UEFI Shell this stick boots. The stick is seldom fs0: on a real
# machine, so look for its marker on every mapped file system and go there.
for %i run (0 31)
  if exist fs%i:\Velmora-usb.txt then
    fs%i:
  endif
endfor
if not exist \Velmora-usb.txt then
  echo "Velmora: the stick was not found among fs0: to fs31: (see 'map -r')"
  goto Done
endif
Velmora.efi
echo "Velmora.efi returned %lasterror% (0x0 is success)"
:Done
