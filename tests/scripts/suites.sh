# Sourced by the scripts that run the folder tests again on other file systems (test-fuse.sh,
# test-net.sh, and so under qemu test-cross.sh).
#
# A ctest -E expression: the tests labelled "folders" whose outcome is the same on every file
# system, which the default build's run on the local disk proves once. The second instantiation
# of the command-line cases repeats each with POSIXLY_CORRECT set, the parser's concern; the
# help, the version and the usage errors stop before any folder is read; the .mp3 name test and
# the name list touch no file system; nor do the choice of a scheme and the listing of them. The
# program variant that plays a share over the local disk (every change waits, the renames go side
# by side) is left out too: on a FUSE file system or a share the real program is that case.
same_on_every_file_system='CommandLineTest\.TheSameWithPosixlyCorrectSet/|IsMp3NameTest|NameList\.|CommandLineHelp\.'
same_on_every_file_system+='|CommandLineTest\.StatusOutputAndRenamesAsTheCaseSays/(Help|Version|Unknown|Ambiguous|ArgumentToAnOptionWithout|EmptyFolderName|SchemeWithoutItsName|LongSchemeWithoutItsName|ListSchemes|EmptyExtension)'
same_on_every_file_system+='|[/_]OnShare'

# The tests of how a client lists a folder and of how a run ends when memory runs out, over
# folders of thousands of names: what they prove rests on the client's listing, the same for
# mounts of one client that differ only in how it renames (sshfs's rename options and servers,
# rclone's cache modes), where they run on one mount of each client.
listing_and_memory='OutOfMemoryTest\.|ListingOutOfMemory\.|ListingThatRunsOutOfMemory|ListingTest\.|NamesBeyondTheFirstListingRead|ReadFailureTest\.|ListingFailureTest\.'
