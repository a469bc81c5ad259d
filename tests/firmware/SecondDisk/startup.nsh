echo OTHER-DISK-SCRIPT-RAN
Velmora.efi
