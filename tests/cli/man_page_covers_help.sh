#!/usr/bin/env bash
# The manual page names every subcommand and option that velmarin-cli's --help shows, so an
# option added to the program without a line in docs/man/velmarin-cli.1 fails here.
# Usage: man_page_covers_help.sh VELMARIN_CLI MAN_PAGE
set -euo pipefail
cli="$1"
page="$2"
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
