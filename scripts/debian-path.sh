# Sourced by every script: only Debian's own program folders, so that a python3 or
# cmake installed by hand (pyenv, /usr/local) cannot stand in for the packaged one
# that scripts/install-deps.sh installs and vouches for. Under scripts/fresh-view.sh
# the narrower view it made is kept.
[ -n "${TOLVANE_FRESH_VIEW:-}" ] || export PATH=/usr/sbin:/usr/bin:/sbin:/bin
