# A folder holding "target" and a symbolic link "link" to it, for the Windows
# end-to-end tests: Wine makes no symbolic links itself; the host does, and Wine
# lists them.   cmake -DFOLDER=<folder> -P link_fixture.cmake
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/target)
file(CREATE_LINK target ${FOLDER}/link SYMBOLIC)
