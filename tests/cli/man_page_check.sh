#!/usr/bin/env bash
# Checks a manual page: it formats without a warning from man (as lintian runs it) and,
# given velmarin-cli, names every subcommand and option that the program's --help shows,
# so an option added without a line in docs/man/velmarin-cli.1 fails here.
# Usage: man_page_check.sh MAN_PAGE [VELMARIN_CLI]
set -euo pipefail
page="$1"
cli="${2:-}"
missing=0

# The first column of the lines of one section ("Options:", "Subcommands:") of a help text.
section_names() {
  awk -v want="$1" '/^[^ ].*:$/ { in_section = ($0 == want); next }
                    in_section && /^  [^ ]/ { print $1 }'
}

# True when the page's roff source names `word` (dashes written \-) not as part of a longer name.
page_names() {
  local roff="${1//-/\\\\-}"
  grep -qE -- "${roff}([^A-Za-z0-9\\\\]|\\\\[^-]|$)" "$page"
}

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
  { echo "$page: man cannot format it: $warnings"; exit 1; }
if [ -n "$warnings" ]; then
  echo "$page: man warns:"
  echo "$warnings"
  missing=1
fi
[ -n "$cli" ] || exit "$missing"

subcommands=$("$cli" --help | section_names "Subcommands:")
for sub in "" $subcommands; do
  if [ -n "$sub" ] && ! grep -qE "^\.SS ${sub}( |$)" "$page"; then
    echo "$page: no section (.SS $sub) for the subcommand $sub"
    missing=1
  fi
  # shellcheck disable=SC2086
  for names in $("$cli" $sub --help | section_names "Options:"); do
    IFS=',' read -r -a each <<<"$names"
    for option in "${each[@]}"; do
      if ! page_names "$option"; then
        echo "$page: velmarin-cli ${sub:+$sub }$option is shown by --help but not documented"
        missing=1
      fi
    done
  done
done
exit "$missing"
