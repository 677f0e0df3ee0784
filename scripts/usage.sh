# Sourced first by every script, with the script's arguments: "--help" or
# "-h" among them prints the comment at the top of the script (what it does
# and its usage line) and exits before anything runs or changes.
# Usage: scripts/usage.sh --help (this text); in a script, its first command:
#   source "$(dirname "$0")/usage.sh" "$@"
for arg in "$@"; do
  if [ "$arg" = --help ] || [ "$arg" = -h ]; then
    # The comment block up to the first other line, "#!" skipped
    sed -n '1{/^#!/d;};/^[^#]/q;s/^# \{0,1\}//p' "$0"
    exit 0
  fi
done
