# fish completion for termflag. The flag names come from the program's own --list.
complete -c termflag -f
complete -c termflag -s f -l flag -x -a '(termflag --list 2>/dev/null | tail -n +2)' -d 'Draw a flag'
complete -c termflag -s h -l height -x -d 'Rows that each later flag may take'
complete -c termflag -s c -l character -x -d 'Fill character for later flags'
complete -c termflag -l list -d 'List the flags'
complete -c termflag -l help -d 'Show the help screen'

# getopt_long also takes a long option abbreviated to a prefix that only one of them has (--fl
# for --flag, but not --he), where fish knows only whole names. True when the word before the
# cursor abbreviates the option given; the long options are the ones registered above.
function __termflag_abbreviates --argument-names option
    set -l word (commandline -opc)[-1]
    string match -qr -- '^--.' $word; or return 1 # a regex: fish 4 no longer globs with ?
    set -l longs (complete -c termflag | string replace -rf -- '.* -l (\S+).*' '--$1' | sort -u)
    contains -- $word $longs; and return 1 # a whole name, which fish completes itself
    set -l matches (string match -- "$word*" $longs)
    test (count $matches) = 1; and test $matches = $option
end
complete -c termflag -n '__termflag_abbreviates --flag' -x -a '(termflag --list 2>/dev/null | tail -n +2)'
