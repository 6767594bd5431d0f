# bash completion for kroctl. The commands and options come from kroctl's own help, so they
# never drift from the tool: "kroctl --help" lists the commands and every option, and
# "kroctl COMMAND --help" the options of one command.

# The words of the commands kroctl --help lists: "info", "debug step", ...
_kroctl_commands() {
  "${1:-kroctl}" --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\( [a-z-]*\)\?\) .*/\1/p' |
    while read -r first second; do
      # A second word belongs to the name when it is not an argument (arguments are upper case).
      if [[ -n $second && $second != [A-Z[]* ]]; then echo "$first $second"; else echo "$first"; fi
    done
}

_kroctl() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} tool=${COMP_WORDS[0]}
  COMPREPLY=()
  case $prev in
    -H|--host) COMPREPLY=($(compgen -A hostname -- "$cur")); return ;;
    -p|--port|--connect-option|--connect-timeout|--for|--timeout) return ;;
    --dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --hosts-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac

  # The command words typed so far, options and their values left out.
  local words=() i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -H|--host|--hosts-file|-p|--port|--connect-option|--connect-timeout|--for|--timeout|--dir|--program) ((i++)) ;;
      -*) ;;
      *) words+=("$word") ;;
    esac
  done

  local commands
  commands=$(_kroctl_commands "$tool")
  local typed="${words[*]}"

  if [[ $cur == -* ]]; then
    local help
    if [[ -n $typed ]] && grep -qx -- "${words[0]} ${words[1]}" <<<"$commands"; then
      help=$("$tool" "${words[0]}" "${words[1]}" --help 2>/dev/null)
    elif [[ -n $typed ]] && grep -qx -- "${words[0]}" <<<"$commands"; then
      help=$("$tool" "${words[0]}" --help 2>/dev/null)
    fi
    local options
    options=$( { printf '%s\n' "$help"; "$tool" --help 2>/dev/null | sed -n '/^Options (before/,/^$/p'; } |
               grep -o -- '--[a-z][a-z-]*' | sort -u)
    COMPREPLY=($(compgen -W "$options -H -p -j -q -h -V" -- "$cur"))
    return
  fi

  if [[ ${#words[@]} -eq 0 ]]; then
    COMPREPLY=($(compgen -W "$(cut -d' ' -f1 <<<"$commands" | sort -u) help" -- "$cur"))
  elif [[ ${#words[@]} -eq 1 ]] && grep -q -- "^${words[0]} " <<<"$commands"; then
    COMPREPLY=($(compgen -W "$(sed -n "s/^${words[0]} //p" <<<"$commands")" -- "$cur"))
  else
    # Arguments: most name files or directories on this PC, or programs on the controller.
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _kroctl kroctl
