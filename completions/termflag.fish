# fish completion for termflag. The flag names come from the program's own --list.
complete -c termflag -f
complete -c termflag -s f -l flag -x -a '(termflag --list 2>/dev/null | tail -n +2)' -d 'Draw a flag'
complete -c termflag -s h -l height -x -d 'Rows that each later flag may take'
complete -c termflag -s c -l character -x -d 'Fill character for later flags'
complete -c termflag -l list -d 'List the flags'
complete -c termflag -l help -d 'Show the help screen'
