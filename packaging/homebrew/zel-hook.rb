# Homebrew formula for zel-hook on macOS on 64-bit Arm.
#
# On paper: no machine of this project runs Homebrew, so neither
# `brew install` nor `brew test` has run this formula.
#
# scripts/release writes this formula into dist/ from
# packaging/homebrew/zel-hook.rb, with the version, the address of the
# release folder (ZEL_RELEASE_URL) and the SHA-256 of the source tarball it
# has just made in place of the words between @ signs there. The copy in
# dist/ is the one a tap publishes: a file inside the source tarball cannot
# hold the tarball's own checksum.
class ZelHook < Formula
  desc "Relay an AI coding agent's hook payloads to a companion application"
  homepage "@RELEASE_URL@"
  url "@RELEASE_URL@/zel-hook-@VERSION@.tar.gz"
  sha256 "@SHA256@"
  license "MIT"

  depends_on "cmake" => :build
  depends_on "ninja" => :build
  depends_on "pkg-config" => :build
  # Linked statically from its archive: the installed programs do not need it.
  depends_on "utf8proc" => :build

  def install
    # The release preset without the tests, so GoogleTest is not needed.
    system "cmake", "--preset", "release", "-DZEL_TESTS=OFF", *std_cmake_args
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
    assert_predicate event, :exist?
    assert_match(/\A\{"zel":1,"t":\d+,"p":\{"tool_use_id":"brew-1"\}\}\z/, event.read)

    # The doctor finds the spool healthy: exit status 0 (system fails the
    # test on any other).
    system bin/"zel-hook-doctor"
    assert_equal "zel-hook-doctor #{version}\n", shell_output("#{bin}/zel-hook-doctor --version")
    assert_predicate man1/"zel-hook.1", :exist?
    assert_predicate man1/"zel-hook-doctor.1", :exist?
    assert_equal "zel-companion-check #{version}\n",
                 shell_output("#{bin}/zel-companion-check --version")
    assert_predicate man1/"zel-companion-check.1", :exist?
  end
end
