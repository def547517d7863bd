"""greet's release tools: the modules that tools/ runs, each with a main()
for `python3 -m greet.MODULE` (lib/shell/command-line.sh's greet_python)."""
