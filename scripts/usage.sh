# Sourced first by every script, with the script's arguments: "--help" or
# "-h" among them prints the comment at the top of the script (what it does
# and its usage line) and exits before anything runs or changes.
for arg in "$@"; do
  if [ "$arg" = --help ] || [ "$arg" = -h ]; then
    sed -n '2,/^[^#]/s/^# \{0,1\}\(.*\)/\1/p' "$0"
    exit 0
  fi
done
