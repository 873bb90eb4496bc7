# The demos' sample input, sourced by tools/demo.sh and tools/windows/demo-windows.sh:
#   make_sample_tree <root> <letters> <reports> <photos per year>
# small letters and reports, photos of two years, and three large videos as
# sparse files (no disc space used), plus a folder for every disc.
make_sample_tree() {
  local root=$1 letters=$2 reports=$3 photos=$4 i
  mkdir -p "$root/docs/letters" "$root/docs/reports" "$root/photos/2019" "$root/photos/2020" \
    "$root/video" "$root/every-disc"
  for i in $(seq -w 1 "$letters"); do
    printf 'Letter %s\n' "$i" >"$root/docs/letters/letter-$i.txt"
  done
  for i in $(seq -w 1 "$reports"); do
    truncate -s $(((10#$i * 7919) % 900 + 20))K "$root/docs/reports/report-$i.pdf"
  done
  for i in $(seq -w 1 "$photos"); do
    truncate -s $(((10#$i * 104729) % 9 + 6))M "$root/photos/2019/img-$i.jpg" \
      "$root/photos/2020/img-$i.jpg"
  done
  truncate -s 2600M "$root/video/concert.mp4"
  truncate -s 1900M "$root/video/interview.mp4"
  truncate -s 3100M "$root/video/lecture.mp4"
  printf 'Disc index and viewer\n' >"$root/every-disc/README.txt"
}

# The fake libusb's script for the usb watch step: one device present, two
# arriving, one of them leaving again within three seconds.
#   write_usb_events <file>
write_usb_events() {
  cat >"$1" <<'EOF'
device 1d6b 0002 1
at 600 attach 04b4 8613 7
at 1200 attach 0bda 8153 9
at 2200 detach 7
EOF
}
