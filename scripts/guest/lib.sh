# Sourced by the guest scripts: where the guest image lives and how it boots.
# The image is cached outside the repository and rebuilt whenever its recipe changes.
guest_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
guest_cache=${ORV_GUEST_CACHE:-/var/cache/orvelane-guest}
guest_image=$guest_cache/base.img
guest_kernel=$guest_cache/vmlinuz
guest_initrd=$guest_cache/initrd.img
guest_stamp=$guest_cache/recipe

# The recipe: the files that make the image. A change in any rebuilds it.
guest_recipe() {
  cat "$guest_dir/build-image" "$guest_dir/init" "$guest_dir/rootwait" | sha256sum | cut -d' ' -f1
}

# One guest at a time on this machine (and one image build): a second caller waits. Held
# until the calling script exits; its children (build-image from run-job) see it held.
guest_lock() {
  [ -n "${ORV_GUEST_LOCKED:-}" ] && return 0
  mkdir -p "$guest_cache"
  exec 9>"$guest_cache/lock"
  flock 9
  export ORV_GUEST_LOCKED=1
}

guest_image_ready() {
  [ -f "$guest_image" ] && [ -f "$guest_kernel" ] && [ -f "$guest_initrd" ] &&
    [ "$(cat "$guest_stamp" 2>/dev/null)" = "$(guest_recipe)" ]
}

# Boots IMAGE under full-system emulation with the folder JOB shared as the guest's /job,
# where the guest runs JOB/run.sh. With MODE "scratch" the image is left untouched (writes
# go to a temporary overlay). The serial console (the job's output) goes to standard output.
# Without PORTs the guest has no network. With them it gets qemu's user network, restricted
# so that it reaches nothing but these ports of this machine's loopback, each at
# 10.0.2.100:PORT (host-forward carries every connection there).
# Usage: guest_boot IMAGE JOB MODE TIMEOUT_SECONDS [PORT...]
guest_boot() {
  local image=$1 job=$2 mode=$3 limit=$4 snapshot=off nic=none port python
  shift 4
  [ "$mode" = scratch ] && snapshot=on
  if [ $# -gt 0 ]; then
    # The interpreter itself: qemu starts the forwards without the caller's shell set-up.
    python=$(python3 -c 'import sys; print(sys.executable)')
    nic=user,model=virtio-net-pci,restrict=on,ipv6=off
    for port in "$@"; do
      [[ "$port" =~ ^[0-9]+$ ]] || { echo "guest: not a port: $port" >&2; return 2; }
      nic+=",guestfwd=tcp:10.0.2.100:$port-cmd:$python $guest_dir/host-forward $port"
    done
  fi
  # The machine's cores are shared: a low priority lets other work go first (on a loaded host
  # the root disk may then appear only after minutes; the initramfs waits for it as long as it
  # takes, see rootwait). With "-cpu max" 32-bit Wine faults on its first iret; qemu64 with
  # these SSE levels runs it.
  timeout --foreground -k 10 "$limit" nice -n 15 qemu-system-x86_64 \
    -accel tcg,thread=multi -cpu qemu64,+ssse3,+sse4.1,+sse4.2,+popcnt -m 4096 -smp 2 \
    -kernel "$guest_kernel" -initrd "$guest_initrd" \
    -append "root=/dev/vda rw console=ttyS0 init=/orv-init quiet panic=-1 rootwait no_timer_check" \
    -drive "file=$image,if=virtio,format=raw,snapshot=$snapshot" \
    -virtfs "local,path=$job,mount_tag=job,security_model=none,id=job" \
    -nographic -nic "$nic" -no-reboot </dev/null
}
