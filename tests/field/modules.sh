# copy_modules KERNEL_TREE RELEASE STAGE LIST MODULE...: each module and what
# it needs, as modprobe would load them (its own list of insmods), copied
# from KERNEL_TREE's /lib/modules/RELEASE into STAGE/lib/modules; LIST (a
# path inside STAGE) gets their paths there, in the order they load, each
# once. Sourced by make-guest.sh and box/make-box.sh.
copy_modules() {
  local kernel=$1 release=$2 stage=$3 list=$4 module verb path _ local_path
  shift 4
  : >"$stage$list"
  for module in "$@"; do
    modprobe -d "$kernel" -S "$release" --show-depends "$module" |
      while read -r verb path _; do
        [ "$verb" = insmod ] || continue
        local_path=/lib/modules/${path##*/}
        grep -qx "$local_path" "$stage$list" && continue
        cp "$path" "$stage$local_path"
        echo "$local_path" >>"$stage$list"
      done
  done
}
