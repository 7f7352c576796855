"""A device root for a Python test, as `vr_mkroot DIR` lays it out, the way the C++ tests make
theirs (support/test_mkroot.h): vr_mkroot draws and compresses every picture of the interface,
seconds of processor time under the sanitizers, so it runs once per build of it into a template
beside the programs (build/mkroot-template/<stamp>, shared with the C++ tests, under the same
lock), and each fresh root is a copy of that template. A root that already holds files is left
to vr_mkroot itself, whose rules keep the user's files there."""
import fcntl
import os
import shutil
import stat
import subprocess


def _copy_tree(src, dst):
    """Copies the template: directories, regular files, FIFOs made anew, links as links."""
    os.makedirs(dst, exist_ok=True)
    for entry in os.scandir(src):
        to = os.path.join(dst, entry.name)
        st = entry.stat(follow_symlinks=False)
        if stat.S_ISDIR(st.st_mode):
            _copy_tree(entry.path, to)
        elif stat.S_ISFIFO(st.st_mode):
            os.mkfifo(to, stat.S_IMODE(st.st_mode))
        elif stat.S_ISLNK(st.st_mode):
            os.symlink(os.readlink(entry.path), to)
        else:
            shutil.copy(entry.path, to)


def make_root(bin_dir, root):
    """Lays out the device root `root` as `vr_mkroot root` does (raises CalledProcessError when
    vr_mkroot fails)."""
    tool = os.path.realpath(os.path.join(bin_dir, "vr_mkroot"))
    if os.path.isdir(root) and os.listdir(root):
        subprocess.run([tool, root], check=True, stdout=subprocess.DEVNULL)
        return
    st = os.stat(tool)
    # Named by the program that made it, as the C++ tests name it.
    stamp = "%d.%d.%d" % (st.st_mtime_ns // 10**9, st.st_mtime_ns % 10**9, st.st_size)
    cache = os.path.join(os.path.dirname(os.path.dirname(tool)), "mkroot-template")
    made = os.path.join(cache, stamp)
    os.makedirs(cache, exist_ok=True)
    if not os.path.isdir(made):
        with open(os.path.join(cache, "lock"), "a+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # one process makes it, the others wait here
            if not os.path.isdir(made):
                part = os.path.join(cache, stamp + ".part")
                shutil.rmtree(part, ignore_errors=True)
                subprocess.run([tool, part], check=True, stdout=subprocess.DEVNULL)
                for old in os.listdir(cache):  # templates of earlier builds go
                    path = os.path.join(cache, old)
                    if path != part and os.path.isdir(path):
                        shutil.rmtree(path, ignore_errors=True)
                os.rename(part, made)
    _copy_tree(made, root)
