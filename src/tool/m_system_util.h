// Storage, mounts, FAT partitions and JPEG snapshots.
#pragma once

// Size and used space (free counted with the superuser's reserve) of the file system holding path, in MiB.
float disk_total_mb(const char *path);
float disk_used_mb(const char *path);
// The back end of both: total and used MiB of the file system holding path; 0 or -1.
int disk_space_mb(const char *path, double *total_mb, double *used_mb);

// 1 when "/proc/mounts" mentions text (a mount point such as "/mnt/ums"), else 0.
int read_proc_mounts(const char *text);
// "mount DEVICE DIR" / "umount DIR" through the shell; the shell status.
int mount_partition(const char *device, const char *dir);
int umount_partition(const char *dir);
// Mounts and, when the kernel refuses the file system, formats it; 0, or -1 after formatting.
int partition_mount(const char *device, const char *dir);
// "mkfs.vfat DEVICE"; 0 when the tool printed nothing but the mounted-file-system notice, else -1.
int partition_format_to_vfat(const char *device);
// "fsck.vfat DEVICE"; -1 as soon as a line of its report names the device, else 0.
int is_partition_vfat(const char *device);
// "fsck.vfat -a DEVICE" on the unmounted card: checks its FAT and repairs what it finds (a file
// whose clusters another holds is cut at what it shares, chains no name holds are freed), its
// report logged line by line. The tool's wait status (exit 0 clean, 1 repaired).
int partition_repair_vfat(const char *device);
// The card's mount, "mount -t vfat -o dirsync DEVICE DIR"; the shell status. With dirsync each
// change of a folder reaches the card before the call that made it returns, so the writes of a
// rename land in their order (the new entry, then the old one's removal, then the freed chain)
// and a cut leaves no state that loses the file.
#define CARD_MOUNT_OPTIONS "-t vfat -o dirsync"
int partition_mount_vfat(const char *device, const char *dir);

// Writes a packed B,G,R picture (pitch width * 3) as a 4:4:4 JPEG of quality 99; 0 or -1.
int save_rgb_jpeg(const unsigned char *pixels, int width, int height, const char *path);
// Prints the size a JPEG file declares; 0 or -1.
int read_jpeg_info(const char *path);
