# bash completion for filelist: its options, the values of those that take
# one, and folders and files for operands.
_filelist() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local columns="kind mode links owner group flags type creator data physical-data rsrc
    physical-rsrc created modified accessed backup attribute node parent display-name bundle
    hard-link visible name"
  local dates="created modified accessed backup attribute"
  local value=
  case $cur in
    --*=*) prev=${cur%%=*}; cur=${cur#*=}; value=1 ;;
  esac
  case $prev in
    --sort|-s) COMPREPLY=($(compgen -W "name size $dates time none" -- "$cur")); return ;;
    --time) COMPREPLY=($(compgen -W "$dates" -- "$cur")); return ;;
    --time-style) COMPREPLY=($(compgen -W "long-iso full-iso iso locale" -- "$cur")); return ;;
    --color) COMPREPLY=($(compgen -W "auto always never" -- "$cur")); return ;;
    --columns|-o)
      local done=${cur%,*} last=${cur##*,}
      [[ $cur == *,* ]] && done="$done," || done=
      COMPREPLY=($(compgen -P "$done" -W "$columns" -- "$last"))
      compopt -o nospace 2>/dev/null
      return ;;
    --plugin) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --entry|--host-version) return ;;
  esac
  [[ -n $value ]] && return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-a --all -A --almost-all -l --long -o --columns= --time=
      --time-style= -t -S -U -s --sort= -r --reverse -R --recursive -u -c --utc -d --directory
      -1 -F --classify -i --inode --group-directories-first -h --human-readable --bytes
      --color --color= --json --entry= --stats --plugin= --host-version= --help --version" \
      -- "$cur"))
    [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _filelist filelist
