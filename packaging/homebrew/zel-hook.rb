# Homebrew formula for zel-hook on macOS on 64-bit Arm.
#
# On paper: no machine of this project runs Homebrew, so neither
# `brew install` nor `brew test` has run this formula.
#
# scripts/release writes this formula into dist/ from
# packaging/homebrew/zel-hook.rb, with the version, the project's home page
# (ZEL_HOMEPAGE_URL), the address of the release folder (ZEL_RELEASE_URL),
# the folder that holds the release folders, and the SHA-256 of the source
# tarball it has just made in place of the words between @ signs there. The
# copy in dist/ is the one a tap publishes: a file inside the source tarball
# cannot hold the tarball's own checksum.
class ZelHook < Formula
  desc "Relay an AI coding agent's hook payloads to a companion application"
  homepage "@HOMEPAGE_URL@"
  url "@RELEASE_URL@/zel-hook-@VERSION@.tar.gz"
  sha256 "@SHA256@"
  license "MIT"

  # Each release has a folder of its own, named vVERSION, in one listing.
  livecheck do
    url "@RELEASES_URL@/"
    regex(%r{href=["']?(?:[^"' >]*/)?v?(\d+(?:\.\d+)+)/?["' >]}i)
  end

  depends_on "cmake" => :build
  depends_on "ninja" => :build

  # Compiled into the programs from its source, pinned: the build checks each
  # file it reads against the SHA-256 of utf8proc 2.8.0 (cmake/utf8proc.cmake),
  # the version the Linux packages link, so every platform sanitises names
  # with the same Unicode tables. Homebrew's own utf8proc installs no static
  # archive.
  resource "utf8proc" do
    url "https://github.com/JuliaStrings/utf8proc/archive/refs/tags/v2.8.0.tar.gz"
    sha256 "a0a60a79fe6f6d54e7d411facbfcc867a6e198608f2cd992490e46f04b1bcecc"
  end

  def install
    resource("utf8proc").stage buildpath/"utf8proc"
    # The release preset without the tests, so GoogleTest is not needed, and
    # without -Werror, which the developer builds turn on: a warning that a
    # newer Xcode adds must not break an install.
    system "cmake", "--preset", "release", "-DZEL_TESTS=OFF", "-DZEL_WERROR=OFF",
           "-DZEL_UTF8PROC_SOURCE=#{buildpath}/utf8proc", *std_cmake_args
    system "cmake", "--build", "--preset", "release"
    system "cmake", "--install", "build/release"
  end

  test do
    # The companion creates the spool directory, 0700, beside its attention
    # file; the hook relays an event into it and prints nothing.
    spool = testpath/"attention.hooks"
    spool.mkpath
    spool.chmod 0700
    ENV["ZEL_ATTENTION_FILE"] = (testpath/"attention.marker").to_s
    assert_empty pipe_output("#{bin}/zel-hook event Stop", '{"tool_use_id":"brew-1"}')
    event = spool/"evt-Stop-brew-1.json"
    assert_path_exists event
    assert_match(/\A\{"zel":1,"t":\d+,"p":\{"tool_use_id":"brew-1"\}\}\z/, event.read)

    # The doctor finds the spool healthy: exit status 0 (system fails the
    # test on any other).
    system bin/"zel-hook-doctor"
    assert_equal "zel-hook-doctor #{version}\n", shell_output("#{bin}/zel-hook-doctor --version")
    assert_path_exists man1/"zel-hook.1"
    assert_path_exists man1/"zel-hook-doctor.1"
    assert_equal "zel-companion-check #{version}\n",
                 shell_output("#{bin}/zel-companion-check --version")
    assert_path_exists man1/"zel-companion-check.1"
  end
end
