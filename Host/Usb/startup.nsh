@echo -off
# Run by VelmoraShell from the volume it was itself loaded from, this stick,
# whatever other disks are plugged in.
cls
Velmora.efi
# The status on a line of its own, beneath the labels: echo sets %lasterror%
# itself, so the status is kept first.
set -v VelmoraStatus %lasterror%
echo ""
echo "Velmora.efi returned %VelmoraStatus% (0x0 is success)"
