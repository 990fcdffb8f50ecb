// The disks of virtual machines that the tests make from a raw disk d.img
// (whole MiB, at least 3 MiB) with qemu-img and qemu-io: every kind and
// subformat that qemu-img writes, overlays changed through qemu, zero
// clusters, and the kinds of our own readers (VDI) and of split.
#pragma once

#include <iterator>

struct tagVmKind {
  const char* Name;
  const char* Make;    // run in the folder that holds d.img
  const char* Open;    // the file given to the program
  const char* Format;  // qemu's name of its format ("" when qemu does not read it)
};

// qemu-io writes land at 2 MiB + 124 KiB: a 1 MiB read from 2 MiB starts
// in clusters an overlay lacks and runs into the ones it holds.
inline const tagVmKind kVmKinds[] = {
    {"VmdkMonolithicSparse",
     "qemu-img convert -f raw -O vmdk -o subformat=monolithicSparse d.img k.vmdk", "k.vmdk",
     "vmdk"},
    {"VmdkStreamOptimized",
     "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized d.img k.vmdk", "k.vmdk", "vmdk"},
    {"VmdkTwoGbMaxExtentSparse",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse d.img k.vmdk", "k.vmdk",
     "vmdk"},
    {"VmdkTwoGbMaxExtentFlat",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentFlat d.img k.vmdk", "k.vmdk",
     "vmdk"},
    {"VmdkMonolithicFlat",
     "qemu-img convert -f raw -O vmdk -o subformat=monolithicFlat d.img k.vmdk", "k.vmdk", "vmdk"},
    {"VmdkSnapshotDeltaChanged",
     "qemu-img convert -f raw -O vmdk d.img base.vmdk && "
     "qemu-img create -f vmdk -b base.vmdk -F vmdk k.vmdk && "
     "qemu-io -f vmdk -c 'write -P 0x77 0x21f000 0x3000' k.vmdk",
     "k.vmdk", "vmdk"},
    {"VhdFixed", "qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on d.img k.vhd",
     "k.vhd", "vpc"},
    {"VhdDynamic", "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on d.img k.vhd",
     "k.vhd", "vpc"},
    {"Vhdx", "qemu-img convert -f raw -O vhdx d.img k.vhdx", "k.vhdx", "vhdx"},
    {"Qcow2", "qemu-img convert -f raw -O qcow2 d.img k.qcow2", "k.qcow2", "qcow2"},
    {"Qcow2V2", "qemu-img convert -f raw -O qcow2 -o compat=0.10 d.img k.qcow2", "k.qcow2",
     "qcow2"},
    {"Qcow2Compressed", "qemu-img convert -f raw -O qcow2 -c d.img k.qcow2", "k.qcow2", "qcow2"},
    {"Qcow2ExtendedL2", "qemu-img convert -f raw -O qcow2 -o extended_l2=on d.img k.qcow2",
     "k.qcow2", "qcow2"},
    {"Qcow2OverABackingFile",
     "qemu-img convert -f raw -O qcow2 d.img base.qcow2 && "
     "qemu-img create -f qcow2 -b base.qcow2 -F qcow2 k.qcow2",
     "k.qcow2", "qcow2"},
    {"Qcow2OverlayChanged",
     "qemu-img convert -f raw -O qcow2 d.img base.qcow2 && "
     "qemu-img create -f qcow2 -b base.qcow2 -F qcow2 k.qcow2 && "
     "qemu-io -f qcow2 -c 'write -P 0x5a 0x21f000 0x3000' -c 'write -P 0xa5 0x2ff000 0x2000' "
     "k.qcow2",
     "k.qcow2", "qcow2"},
    {"Qcow2ExtendedL2OverlayChanged",
     "qemu-img convert -f raw -O qcow2 d.img base.qcow2 && "
     "qemu-img create -f qcow2 -o extended_l2=on -b base.qcow2 -F qcow2 k.qcow2 && "
     "qemu-io -f qcow2 -c 'write -P 0x33 0x221000 0x800' k.qcow2",
     "k.qcow2", "qcow2"},
    {"Qcow2ZeroClusters",
     "qemu-img convert -f raw -O qcow2 d.img k.qcow2 && S=$(stat -c %s d.img) && "
     "qemu-io -f qcow2 -c 'write -z 0x220000 0x10000' -c \"write -z $((S - 65536)) 65536\" "
     "k.qcow2",
     "k.qcow2", "qcow2"},
    {"Qcow2ZeroClustersInAnOverlay",
     "qemu-img convert -f raw -O qcow2 d.img base.qcow2 && "
     "qemu-img create -f qcow2 -b base.qcow2 -F qcow2 k.qcow2 && "
     "qemu-io -f qcow2 -c 'write -z 0x220000 0x10000' k.qcow2",
     "k.qcow2", "qcow2"},
    {"Qcow2OverARawBackingFile", "qemu-img create -f qcow2 -b d.img -F raw k.qcow2", "k.qcow2",
     "qcow2"},
    {"QcowVersion1", "qemu-img convert -f raw -O qcow d.img k.qcow", "k.qcow", "qcow"},
    {"VdiDynamic", "qemu-img convert -f raw -O vdi d.img k.vdi", "k.vdi", "vdi"},
    {"VdiFixed", "qemu-img convert -f raw -O vdi -o static=on d.img k.vdi", "k.vdi", "vdi"},
    {"SplitNumbered", "split -b 1M -d -a 3 --numeric-suffixes=1 d.img d.img.", "d.img.002", ""},
    {"SplitLettered", "split -b 1M d.img d.img.", "d.img.aa", ""},
};

// The shell command that writes the disk qemu reads from a kind's file as
// the raw back.img (d.img itself where qemu does not read the kind).
inline std::string ReadBackCommand(const tagVmKind& k) {
  if (!*k.Format) return "cp d.img back.img";
  return std::string("qemu-img convert -f ") + k.Format + " -O raw " + k.Open + " back.img";
}
