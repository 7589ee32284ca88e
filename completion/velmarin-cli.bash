# Bash completion for velmarin-cli: sub-commands, their options (read from the
# program's own --help, so they never go stale), format names (checked against the
# format catalogue by the tests) and folders or files.
# Installed to share/bash-completion/completions/velmarin-cli; to try it from the
# source tree: source completion/velmarin-cli.bash

_velmarin_cli() {
  local cur prev sub i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}

  sub=
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      resize|convert|info) sub=${COMP_WORDS[i]}; break ;;
    esac
  done

  if [[ -z $sub ]]; then
    COMPREPLY=($(compgen -W "resize convert info --help --version" -- "$cur"))
    return
  fi

  case $sub:$prev in
    resize:--format)
      COMPREPLY=($(compgen -W "bmp jpg png tif tga webp avif" -- "$cur")); return ;;
    convert:--format)
      COMPREPLY=($(compgen -W "bmp gif jpg png ico tif tga webp avif" -- "$cur")); return ;;
    convert:--input-format)
      COMPREPLY=($(compgen -W "bmp gif jpg png ico tif tga pcx webp heif avif" -- "$cur")); return ;;
    resize:--thumb-format)
      COMPREPLY=($(compgen -W "bmp jpg png webp" -- "$cur")); return ;;
    resize:--subsampling)
      COMPREPLY=($(compgen -W "444 422 420" -- "$cur")); return ;;
    resize:--thumbs)
      COMPREPLY=($(compgen -d -- "$cur")); return ;;
    resize:--files-from|resize:--json)
      COMPREPLY=($(compgen -f -- "$cur")); [[ -z $cur || $cur == - ]] && COMPREPLY+=(-); return ;;
    resize:--shard)
      COMPREPLY=($(compgen -W "1/2 2/2 1/4 2/4 3/4 4/4" -- "$cur")); return ;;
    *:--percent|*:--quality|*:--thumb-size|*:--fit|*:--long-edge|*:--width|*:--height|*:--suffix|*:--frame|*:--scale|*:--jobs|\
    resize:--sizes|resize:--size-suffix|resize:--max-bytes|resize:--thumb-quality)
      return ;;
  esac

  if [[ $cur == -* ]]; then
    local options
    options=$("${COMP_WORDS[0]}" "$sub" --help 2>/dev/null | grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u)
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  if [[ $sub == resize ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))  # INPUT and OUTPUT are folders
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -o filenames -F _velmarin_cli velmarin-cli
