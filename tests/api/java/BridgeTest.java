package com.varnel.console.backup;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;
import java.time.format.DateTimeParseException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;

/**
 * Drives libztback through BackupDLL the way the console does, against a
 * sample server made by ztsample: start, getters, databases and folders, a
 * compressed and encrypted full backup, the set's description, the list
 * functions, a restore of the set, stop; with the bounds of every text
 * argument, the sinks' calls, and null or short outputs on the way.
 *
 * Usage: BridgeTest ZTSAMPLE, run in ROOT/work (the library's trace log goes
 * to ROOT/log). Everything it writes stays in ROOT. Exit code 0 when every
 * check passed.
 */
public final class BridgeTest {
    private static final int PAGE_SIZE = 16384;
    private static final int EXTENT = 32;
    private static final int REDO_PAGE = 1024;
    private static final int DATA_FILES = 2;
    private static final String PASSWORD = "secret";
    // Relative to the current folder, so that every text stays within the
    // bridge's buffers wherever the build tree lies.
    private static final String SERVER = "../server";
    private static final String SETS = "../sets";
    private static final String FULL_SET = SETS + "/full1.bak";

    private static final BackupDLL dll = new BackupDLL();
    private static String ztsample;
    private static int passed;
    private static int failed;

    private interface Call {
        int run() throws Throwable;
    }

    /** One call of a table of cases, and the result it must give. */
    private record Case(String name, int expected, Call call) {}

    private static void check(String what, boolean ok) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED: " + what);
        }
    }

    /** Runs a native call; a Throwable out of it is a failure of the bridge. */
    private static int run(String what, Call call) {
        try {
            return call.run();
        } catch (Throwable t) {
            check(what + " threw " + t, false);
            return Integer.MIN_VALUE;
        }
    }

    private static void expect(String what, int expected, Call call) {
        int got = run(what, call);
        check(what + ": expected " + expected + ", got " + got, got == expected);
    }

    private static void cases(String group, Case... table) {
        for (Case c : table) expect(group + " / " + c.name(), c.expected(), c.call());
    }

    private static void same(String what, String expected, String got) {
        check(what + ": expected \"" + expected + "\", got \"" + got + "\"", expected.equals(got));
    }

    private static byte[] b(String s) {
        return s.getBytes(StandardCharsets.ISO_8859_1);
    }

    private static String s(byte[] b, int n) {
        return new String(b, 0, n, StandardCharsets.ISO_8859_1);
    }

    private static byte[] filled(int n, int value) {
        byte[] a = new byte[n];
        Arrays.fill(a, (byte) value);
        return a;
    }

    /** The bytes a sink must have received for a text: each byte, then 0. */
    private static byte[] sent(String text) {
        return Arrays.copyOf(b(text), text.length() + 1);
    }

    private static void sinkGot(String what, String text, ByteSink sink) {
        check(what + ": sink got " + Arrays.toString(sink.received()) + " for \"" + text + "\"",
              Arrays.equals(sent(text), sink.received()));
    }

    private static void sinkUntouched(String what, ByteSink sink) {
        check(what + ": sink called " + sink.calls() + " times", sink.calls() == 0);
    }

    /** A text call into a sink: its result, and what the sink then holds. */
    private interface SinkCall {
        int run(ByteSink sink) throws Throwable;
    }

    private static String withSink(String what, int expected, SinkCall call) {
        ByteSink sink = new ByteSink();
        expect(what, expected, () -> call.run(sink));
        if (expected == 0) {
            sinkUntouched(what, sink);
            return null;
        }
        String text = sink.text();
        sinkGot(what, text, sink);
        return text;
    }

    /** A sink whose setType throws from its n-th call on. */
    private static final class ThrowingSink extends ByteSink {
        private final int failAt;

        ThrowingSink(int failAt) {
            this.failAt = failAt;
        }

        @Override
        public void setType(byte b) {
            if (calls() + 1 >= failAt) throw new IllegalStateException("sink full");
            super.setType(b);
        }
    }

    private static int sample(String... args) throws IOException, InterruptedException {
        List<String> cmd = new ArrayList<>();
        cmd.add(ztsample);
        cmd.addAll(Arrays.asList(args));
        Process p = new ProcessBuilder(cmd).inheritIO().start();
        return p.waitFor();
    }

    private static void removeTree(Path p) throws IOException {
        if (!Files.exists(p)) return;
        try (Stream<Path> all = Files.walk(p)) {
            for (Path q : all.sorted(Comparator.reverseOrder()).toList()) Files.delete(q);
        }
    }

    /** A relative path of exactly n bytes under SETS: a padded name + tail. */
    private static String pathOfLength(int n, String tail) {
        String head = SETS + "/p";
        return head + "x".repeat(n - head.length() - tail.length()) + tail;
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: BridgeTest ZTSAMPLE");
            System.exit(2);
        }
        ztsample = args[0];
        Path root = Paths.get("..").toAbsolutePath().normalize();
        for (String d : new String[] {"server", "sets", "log", "snap-full"}) removeTree(root.resolve(d));
        Files.createDirectories(root.resolve("sets"));
        int made = sample("make", SERVER, "--page-size", "" + PAGE_SIZE, "--extent", "" + EXTENT, "--redo-page",
                          "" + REDO_PAGE, "--dbs", "2", "--files", "" + DATA_FILES, "--file-size", "1M",
                          "--roll-files", "1", "--roll-size", "1M", "--redo-files", "1", "--redo-size", "1M");
        if (made != 0) {
            System.out.println("FAILED: ztsample make gave " + made);
            System.exit(1);
        }
        // The sample server keeps its paths as made from the current folder.
        String server = System.getProperty("user.dir") + "/" + SERVER;

        beforeStart();
        start();
        getters();
        databases(server);
        folderBounds(server);
        listWhenEmpty();
        backup(server);
        inspection(server);
        list();
        restore(server);
        nullArguments();
        stop();

        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    private static void beforeStart() {
        cases("not started",
              new Case("page size", 0, dll::dll_get_page_size),
              new Case("extent size", 0, dll::dll_get_extent_size),
              new Case("db num", 0, dll::dll_bak_get_db_num),
              new Case("destroy", 0, dll::dll_sys_destroy));
        withSink("not started / bak dir", 0, sink -> dll.dll_bak_dir_get(b("DB1"), 3, sink));
    }

    private static void start() {
        String ini = SERVER + "/zt.ini";
        byte[] padded = b(ini + "/not-this");
        cases("sys init",
              new Case("null path", 0, () -> dll.dll_sys_init(null, 10)),
              new Case("negative length is empty", 0, () -> dll.dll_sys_init(b(ini), -1)),
              new Case("one byte short", 0, () -> dll.dll_sys_init(b(ini), ini.length() - 1)),
              new Case("length past the array", 0, () -> dll.dll_sys_init(b(ini + "x"), 500)),
              new Case("bytes after the length ignored", 1, () -> dll.dll_sys_init(padded, ini.length())),
              new Case("twice", 0, () -> dll.dll_sys_init(b(ini), ini.length())));
    }

    private static void getters() {
        cases("getters",
              new Case("page size", PAGE_SIZE, dll::dll_get_page_size),
              new Case("extent size", EXTENT, dll::dll_get_extent_size));
        String version = withSink("global version", 1, dll::dll_get_global_version);
        same("global version", "V6.0.2.59-Build(2010.03.02)", version);
        expect("global version / null sink", 1, () -> dll.dll_get_global_version(null));

        // A sink that throws stops the text where it threw; the exception
        // stays in the bridge.
        for (int failAt : new int[] {1, 4}) {
            ThrowingSink sink = new ThrowingSink(failAt);
            expect("throwing sink at call " + failAt, 1, () -> dll.dll_get_global_version(sink));
            check("throwing sink at call " + failAt + " got " + sink.calls() + " bytes",
                  Arrays.equals(Arrays.copyOf(b(version), failAt - 1), sink.received()));
        }
    }

    private static void databases(String server) {
        expect("db num", 2, dll::dll_bak_get_db_num);
        same("db 0", "DB1", withSink("nth db 0", 1, sink -> dll.dll_bak_get_nth_db_name(0, sink)));
        same("db 1", "DB2", withSink("nth db 1", 1, sink -> dll.dll_bak_get_nth_db_name(1, sink)));
        withSink("nth db 2", 0, sink -> dll.dll_bak_get_nth_db_name(2, sink));
        withSink("nth db -1", 0, sink -> dll.dll_bak_get_nth_db_name(-1, sink));

        same("bak dir", server + "/bak/DB1", withSink("bak dir", 1, sink -> dll.dll_bak_dir_get(b("DB1"), 3, sink)));
        same("bak dir, other case", server + "/bak/DB2",
             withSink("bak dir db2", 1, sink -> dll.dll_bak_dir_get(b("db2xyz"), 3, sink)));
        same("arch dir", server + "/arch/DB1",
             withSink("arch dir", 1, sink -> dll.dll_arch_dir_get(b("DB1"), 3, sink)));
        withSink("bak dir of a cut name", 0, sink -> dll.dll_bak_dir_get(b("DB1"), 2, sink));
        withSink("arch dir of an unknown db", 0, sink -> dll.dll_arch_dir_get(b("DB9"), 3, sink));
        withSink("bak dir of no name", 0, sink -> dll.dll_bak_dir_get(null, 3, sink));
        expect("bak dir into a null sink", 1, () -> dll.dll_bak_dir_get(b("DB1"), 3, null));
    }

    /** dll_bak_dir_set takes up to 131 bytes of a folder, whatever follows. */
    private static void folderBounds(String server) throws IOException {
        String f131 = pathOfLength(131, "");
        String f132 = f131 + "y";
        Files.createDirectories(Paths.get(f131));
        Files.createDirectories(Paths.get(f132));
        String original = server + "/bak/DB1";
        record DirCase(String name, byte[] folder, int length, int expected, String after) {}
        DirCase[] table = {
            new DirCase("131 bytes", b(f131), 131, 1, f131),
            new DirCase("cut to 131 bytes", b(f131 + "/no-such"), 139, 1, f131),
            new DirCase("132-byte folder cut", b(f132), 132, 1, f131),
            new DirCase("130 bytes name no folder", b(f131), 130, 0, f131),
            new DirCase("negative length", b(f131), -3, 0, f131),
            new DirCase("null folder", null, 5, 0, f131),
        };
        for (DirCase c : table) {
            expect("bak dir set / " + c.name(), c.expected(), () -> dll.dll_bak_dir_set(b("DB1"), 3, c.folder(), c.length()));
            ByteSink sink = new ByteSink();
            dll.dll_bak_dir_get(b("DB1"), 3, sink);
            same("bak dir set / " + c.name() + " / folder after", c.after(), sink.text());
        }
        expect("bak dir set / null name", 0, () -> dll.dll_bak_dir_set(null, 3, b(f131), 131));
        // Back to the folder the sample made; it is longer than the bridge's
        // buffer may take when the build tree lies deep, so it goes relative.
        String back = SERVER + "/bak/DB1";
        expect("bak dir set / back", 1, () -> dll.dll_bak_dir_set(b("DB1"), 3, b(back), back.length()));
    }

    private static void listWhenEmpty() {
        cases("empty list",
              new Case("num", 0, () -> dll.dll_bak_get_num(b("DB1"), 3)),
              new Case("has backup", 0, () -> dll.dll_bak_db_has_backup(b("DB1"), 3)),
              new Case("del", 0, () -> dll.dll_bak_del(b("x"), 1, b("DB1"), 3)));
        withSink("empty list / by id", 0, sink -> dll.dll_bak_get_by_id(0, b("DB1"), 3, sink));
        withSink("empty list / by name", 0, sink -> dll.dll_bak_get_by_name(b("x"), 1, b("DB1"), 3, sink));
    }

    private static int exec(String db, String bak, String path, String text, int type, int enc, String pwd,
                            int compress) {
        return run("bak exec " + bak, () -> dll.dll_bak_exec(b(db), db.length(), b(bak), bak.length(), b(path),
                                                               path.length(), b(text), text.length(), type, -1, enc,
                                                               b(pwd), pwd.length(), compress));
    }

    private static void backup(String server) throws Exception {
        // The state the restore must bring back.
        check("snapshot before the backup", sample("snapshot", SERVER, "DB1", "../snap-full") == 0);
        check("full backup, compressed and encrypted",
              exec("DB1", "full1", FULL_SET, "jni full", 0, 2, PASSWORD, 1) == 0);
        check("set written", Files.isRegularFile(Paths.get(FULL_SET)));
        check("second backup, plain, into the backup folder", exec("DB1", "plain", "", "", 0, 0, "", 0) == 0);
        check("same backup name again", exec("DB1", "full1", SETS + "/again.bak", "", 0, 0, "", 0) == -3514);
        expect("backup with a null database name", -3513,
               () -> dll.dll_bak_exec(null, 3, b("n"), 1, b(""), 0, b(""), 0, 0, -1, 0, b(""), 0, 0));
        expect("backup with a null text", -3513,
               () -> dll.dll_bak_exec(b("DB1"), 3, b("n"), 1, b(""), 0, null, 0, 0, -1, 0, b(""), 0, 0));
    }

    private static void inspection(String server) throws IOException {
        int files = 1 + DATA_FILES + 1 + 1;  // control file, data, rollback, redo
        String ini = SERVER + "/zt.ini";
        cases("inspection",
              new Case("check", 1, () -> dll.dll_bak_file_check(b(FULL_SET), FULL_SET.length())),
              new Case("check of a cut path", 0, () -> dll.dll_bak_file_check(b(FULL_SET), FULL_SET.length() - 1)),
              new Case("check of a non-set", 0, () -> dll.dll_bak_file_check(b(ini), ini.length())),
              new Case("file num", files, () -> dll.dll_bak_get_db_file_num(b(FULL_SET), FULL_SET.length())),
              new Case("file num of a non-set", 0, () -> dll.dll_bak_get_db_file_num(b(SETS), SETS.length())));

        // Set paths of the inspection calls are bounded at 259 bytes.
        String p259 = pathOfLength(259, ".bak");
        String p260 = pathOfLength(260, ".bak");
        Files.copy(Paths.get(FULL_SET), Paths.get(p259));
        Files.copy(Paths.get(FULL_SET), Paths.get(p260));
        cases("259-byte bound",
              new Case("check 259 bytes", 1, () -> dll.dll_bak_file_check(b(p259), 259)),
              new Case("check 259 bytes and more", 1, () -> dll.dll_bak_file_check(b(p259 + "/x"), 261)),
              new Case("check 260 bytes cut", 0, () -> dll.dll_bak_file_check(b(p260), 260)),
              new Case("file num 260 bytes cut", 0, () -> dll.dll_bak_get_db_file_num(b(p260), 260)),
              new Case("file num 259 bytes", files, () -> dll.dll_bak_get_db_file_num(b(p259), 259)));

        String data = server + "/data/DB1/DB1_";
        String[] paths = {data + "1.ctl", data + "main0.dbf", data + "main1.dbf", data + "roll0.dbf", data + "redo0.log"};
        for (int i = 0; i < paths.length; i++) {
            int index = i;
            same("file path " + i, paths[i], withSink("file path " + i, 1,
                 sink -> dll.dll_bak_get_db_file_path(index, sink, b(FULL_SET), FULL_SET.length())));
        }
        // The index travels as 16 bits: 65536 + 1 is file 1.
        same("file path 65537", paths[1], withSink("file path 65537", 1,
             sink -> dll.dll_bak_get_db_file_path(65537, sink, b(FULL_SET), FULL_SET.length())));
        same("file path past the end", "", withSink("file path past the end", 1,
             sink -> dll.dll_bak_get_db_file_path(files, sink, b(FULL_SET), FULL_SET.length())));

        infoGet(server);
    }

    /** The 23 outputs of dll_bak_info_get, each prefilled so that a write shows. */
    private static final class Info {
        static final byte FILL = (byte) 0xA5;
        final byte[][] texts = new byte[9][];
        final BackupData[] ints = new BackupData[14];

        Info() {
            int[] sizes = {128, 128, 256, 20, 128, 128, 128, 256, 256};
            for (int i = 0; i < texts.length; i++) texts[i] = filled(sizes[i], FILL);
            for (int i = 0; i < ints.length; i++) ints[i] = new BackupData(-7);
        }

        // Text order: db name, backup name, text, time, base name, version,
        // archive style, archive folder, backup folder. Integer order: type,
        // offline, page size, extent size, case flag, system word, redo page
        // size, unicode, db version, dec-int64, reserved, archive flag,
        // encryption type, compress.
        int get(String path, int length) throws Throwable {
            byte[][] t = texts;
            BackupData[] n = ints;
            return dll.dll_bak_info_get(b(path), length, t[0], t[1], t[2], n[0], n[1], t[3], t[4], n[2], n[3], n[4],
                                        n[5], n[6], n[7], n[8], n[9], t[5], n[10], n[11], t[6], t[7], t[8], n[12],
                                        n[13]);
        }

        /** The text at index i: the bytes before the fill, checking the fill after them. */
        String text(int i, String what) {
            byte[] a = texts[i];
            int n = 0;
            while (n < a.length && a[n] != FILL) n++;
            boolean rest = true;
            for (int k = n; k < a.length; k++) rest &= a[k] == FILL;
            check(what + ": bytes after the text left as they were", rest);
            return s(a, n);
        }

        boolean untouched() {
            for (byte[] a : texts) {
                for (byte x : a) if (x != FILL) return false;
            }
            for (BackupData d : ints) if (d.value != -7) return false;
            return true;
        }
    }

    private static void infoGet(String server) throws IOException {
        // Before a holder class is registered, integer outputs are skipped.
        Info early = new Info();
        expect("info before registration", 1, () -> early.get(FULL_SET, FULL_SET.length()));
        same("info before registration / db name", "DB1", early.text(0, "info before registration"));
        for (BackupData d : early.ints) check("info before registration / holder left", d.value == -7);

        run("backupdata null", () -> {
            dll.dll_backupdata(null);
            return 0;
        });
        run("backupdata", () -> {
            dll.dll_backupdata(new BackupData());
            return 0;
        });

        Info info = new Info();
        expect("info", 1, () -> info.get(FULL_SET, FULL_SET.length()));
        String[] texts = {"DB1", "full1", "jni full", null, "", "V6.0.2.59-Build(2010.03.02)", "",
                          server + "/arch/DB1", SERVER + "/bak/DB1"};
        String[] names = {"db name", "backup name", "text", "time", "base name", "version", "archive style",
                          "archive folder", "backup folder"};
        for (int i = 0; i < texts.length; i++) {
            String got = info.text(i, "info / " + names[i]);
            if (texts[i] != null) same("info / " + names[i], texts[i], got);
        }
        String time = info.text(3, "info / time");
        check("info / time text \"" + time + "\" has its line end", time.length() == 20 && time.endsWith("\n"));
        try {
            LocalDateTime at = LocalDateTime.parse(time.trim(), DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss"));
            check("info / time is the backup's", Duration.between(at, LocalDateTime.now()).abs().toMinutes() < 10);
        } catch (DateTimeParseException e) {
            check("info / time text parses: " + e.getMessage(), false);
        }

        int[] expected = {0, 1, PAGE_SIZE, EXTENT, dll.dll_get_case_sensitive_flag(), Integer.MIN_VALUE, REDO_PAGE,
                          dll.dll_get_unicode_flag(), dll.dll_get_db_version(), dll.dll_get_dec_int64_flag(),
                          Integer.MIN_VALUE, Integer.MIN_VALUE, 2, 1};
        String[] ints = {"type", "offline", "page size", "extent size", "case flag", "system word", "redo page size",
                         "unicode", "db version", "dec-int64", "reserved", "archive flag", "encryption", "compress"};
        for (int i = 0; i < expected.length; i++) {
            int got = info.ints[i].value;
            if (expected[i] == Integer.MIN_VALUE) {
                check("info / " + ints[i] + " written", got != -7);
            } else {
                check("info / " + ints[i] + ": expected " + expected[i] + ", got " + got, got == expected[i]);
            }
        }

        // Short or missing outputs are skipped; the others are written.
        Info shortOut = new Info();
        shortOut.texts[0] = filled(2, Info.FILL);    // "DB1" needs 3
        shortOut.texts[1] = filled(5, Info.FILL);    // "full1" fits exactly
        shortOut.texts[2] = null;
        shortOut.ints[0] = null;
        expect("info into short and null outputs", 1, () -> shortOut.get(FULL_SET, FULL_SET.length()));
        check("info / short array left as it was", Arrays.equals(filled(2, Info.FILL), shortOut.texts[0]));
        same("info / exact array", "full1", s(shortOut.texts[1], 5));
        check("info / the rest still written", shortOut.ints[1].value == 1 && shortOut.ints[2].value == PAGE_SIZE);

        // The path is bounded at 131 bytes: a copy of the set at a path of
        // exactly 131 bytes reads, also when more bytes follow; one at 132
        // bytes is cut and then names no file.
        String p131 = pathOfLength(131, ".bak");
        String p132 = pathOfLength(132, ".bak");
        Files.copy(Paths.get(FULL_SET), Paths.get(p131));
        Files.copy(Paths.get(FULL_SET), Paths.get(p132));
        record PathCase(String name, String path, int length, int expected) {}
        PathCase[] table = {
            new PathCase("131-byte path", p131, 131, 1),
            new PathCase("131 bytes and more", p131 + "/more", 136, 1),
            new PathCase("132-byte path cut", p132, 132, 0),
            new PathCase("negative length", p131, -1, 0),
            new PathCase("not a set", SERVER + "/zt.ini", 16, 0),
            new PathCase("length past the array", FULL_SET, 1000, 1),
        };
        for (PathCase c : table) {
            Info out = new Info();
            expect("info / " + c.name(), c.expected(), () -> out.get(c.path(), c.length()));
            if (c.expected() == 0) check("info / " + c.name() + " writes nothing", out.untouched());
        }
        Info none = new Info();
        expect("info / null path", 0, () -> dll.dll_bak_info_get(null, 9, none.texts[0], null, null, null, null, null,
                                                                  null, null, null, null, null, null, null, null,
                                                                  null, null, null, null, null, null, null, null,
                                                                  null));
        check("info / null path writes nothing", none.untouched());
        expect("info / every output null", 1, () -> dll.dll_bak_info_get(b(FULL_SET), FULL_SET.length(), null, null,
                                                                          null, null, null, null, null, null, null,
                                                                          null, null, null, null, null, null, null,
                                                                          null, null, null, null, null, null, null));
    }

    private static void list() throws IOException {
        String plain = withSink("by name plain", 1, sink -> dll.dll_bak_get_by_name(b("plain"), 5, b("DB1"), 3, sink));
        cases("list",
              new Case("num", 2, () -> dll.dll_bak_get_num(b("DB1"), 3)),
              new Case("num of another db", 0, () -> dll.dll_bak_get_num(b("DB2"), 3)),
              new Case("has backup", 1, () -> dll.dll_bak_db_has_backup(b("db1"), 3)),
              new Case("has backup, other db", 0, () -> dll.dll_bak_db_has_backup(b("DB2"), 3)),
              new Case("refresh", 1, dll::dll_bak_refresh),
              new Case("num after refresh", 2, () -> dll.dll_bak_get_num(b("DB1"), 3)));
        same("by id 0", FULL_SET, withSink("by id 0", 1, sink -> dll.dll_bak_get_by_id(0, b("DB1"), 3, sink)));
        same("by id 1", plain, withSink("by id 1", 1, sink -> dll.dll_bak_get_by_id(1, b("DB1"), 3, sink)));
        withSink("by id 2", 0, sink -> dll.dll_bak_get_by_id(2, b("DB1"), 3, sink));
        withSink("by id -1", 0, sink -> dll.dll_bak_get_by_id(-1, b("DB1"), 3, sink));
        same("by name", FULL_SET, withSink("by name", 1, sink -> dll.dll_bak_get_by_name(b("FULL1"), 5, b("db1"), 3, sink)));
        withSink("by name, not listed", 0, sink -> dll.dll_bak_get_by_name(b("full2"), 5, b("DB1"), 3, sink));
        withSink("by name, cut", 0, sink -> dll.dll_bak_get_by_name(b("full1"), 4, b("DB1"), 3, sink));
        expect("by name into a null sink", 1, () -> dll.dll_bak_get_by_name(b("full1"), 5, b("DB1"), 3, null));

        check("plain set on disk", plain != null && Files.isRegularFile(Paths.get(plain)));
        cases("del",
              new Case("not listed", 0, () -> dll.dll_bak_del(b("nope"), 4, b("DB1"), 3)),
              new Case("plain", 1, () -> dll.dll_bak_del(b("plain"), 5, b("DB1"), 3)),
              new Case("plain again", 0, () -> dll.dll_bak_del(b("plain"), 5, b("DB1"), 3)),
              new Case("num after", 1, () -> dll.dll_bak_get_num(b("DB1"), 3)));
        check("plain set's piece deleted", plain != null && !Files.exists(Paths.get(plain)));
    }

    private static void restore(String server) throws Exception {
        String set = FULL_SET;
        String arch = server + "/arch/DB1";
        String archRel = SERVER + "/arch/DB1";
        // Every setting once, in a restore that is then released unused.
        expect("res init", 0, () -> dll.dll_res_init(b(set), set.length(), 0));
        String n128 = "n".repeat(128);
        cases("res settings",
              new Case("init again", -3551, () -> dll.dll_res_init(b(set), set.length(), 0)),
              new Case("db name", 1, () -> dll.dll_res_set_db_name(b("DB1"), 3)),
              new Case("db name of 128", 1, () -> dll.dll_res_set_db_name(b(n128), 128)),
              new Case("db name cut to 131", 0, () -> dll.dll_res_set_db_name(b(n128 + "nnnnnn"), 134)),
              new Case("db name null", 0, () -> dll.dll_res_set_db_name(null, 3)),
              new Case("arch num 1", 1, () -> dll.dll_res_set_arch_num(1)),
              new Case("arch num 0", 0, () -> dll.dll_res_set_arch_num(0)),
              new Case("arch num 9", 0, () -> dll.dll_res_set_arch_num(9)),
              new Case("arch path", 1, () -> dll.dll_res_set_arch_path(0, b(arch), arch.length())),
              new Case("arch path 8", 0, () -> dll.dll_res_set_arch_path(8, b(arch), arch.length())),
              new Case("arch path missing", 0, () -> dll.dll_res_set_arch_path(1, b(arch + "/no"), arch.length() + 3)),
              new Case("arch path null", 0, () -> dll.dll_res_set_arch_path(0, null, 4)),
              new Case("file path", 1, () -> dll.dll_res_set_file_path(1, b(SETS + "/f.dbf"), SETS.length() + 6)),
              new Case("file path number 0", 0, () -> dll.dll_res_set_file_path(0, b(SETS + "/f.dbf"), SETS.length() + 6)),
              new Case("file path null", 0, () -> dll.dll_res_set_file_path(1, null, 6)),
              new Case("arch flag", 7, () -> dll.dll_res_set_arch_flag(7)),
              new Case("arch flag -1", -1, () -> dll.dll_res_set_arch_flag(-1)),
              new Case("arch style", 1, () -> dll.dll_res_set_arch_style(b("style"), 5)),
              new Case("arch style null", 0, () -> dll.dll_res_set_arch_style(null, 5)),
              new Case("arch dir", 1, () -> dll.dll_res_set_arch_dir(b(archRel), archRel.length())),
              new Case("arch dir null", 0, () -> dll.dll_res_set_arch_dir(null, 4)),
              new Case("bak dir", 1, () -> dll.dll_res_set_bak_dir(b(SETS), SETS.length())),
              new Case("bak dir null", 0, () -> dll.dll_res_set_bak_dir(null, 4)),
              new Case("until time before the set", -3581,
                       () -> dll.dll_res_set_until_time(b("2000-01-01 00:00:00"), 19)),
              new Case("password", 0, () -> dll.dll_res_set_password(b("x"), 1)),
              new Case("password null", -3557, () -> dll.dll_res_set_password(null, 1)));
        int bad = run("until time of bad text", () -> dll.dll_res_set_until_time(b("not a time"), 10));
        check("until time of bad text is a parse code, got " + bad, bad < 0 && bad != -3581);
        int none = run("until time null", () -> dll.dll_res_set_until_time(null, 4));
        check("until time null is refused, got " + none, none < 0);
        run("res release", dll::dll_res_release);

        // A wrong password stops the restore before anything is written.
        expect("res init, wrong password", 0, () -> dll.dll_res_init(b(set), set.length(), 0));
        expect("res password wrong", 0, () -> dll.dll_res_set_password(b("wrong"), 5));
        expect("res exec, wrong password", -3582, dll::dll_res_exec);
        run("res release", dll::dll_res_release);
        expect("res exec after release", -3551, dll::dll_res_exec);

        // What a running server does after the backup, then the restore of
        // the set brings the database back to the snapshot.
        check("change after the backup", sample("change", SERVER, "DB1") == 0);
        check("database differs from the snapshot", sample("verify", SERVER, "DB1", "../snap-full") == 1);
        expect("res init, full set", 0, () -> dll.dll_res_init(b(set), set.length(), 0));
        expect("res password", 0, () -> dll.dll_res_set_password(b(PASSWORD), PASSWORD.length()));
        expect("res exec", 0, dll::dll_res_exec);
        run("res release", dll::dll_res_release);
        check("database as backed up", sample("verify", SERVER, "DB1", "../snap-full", "--blank") == 0);
    }

    /** A null array where a text is required is a null text: the failure result. */
    private static void nullArguments() {
        ByteSink sink = new ByteSink();
        cases("null text",
              new Case("file check", 0, () -> dll.dll_bak_file_check(null, 3)),
              new Case("file num", 0, () -> dll.dll_bak_get_db_file_num(null, 3)),
              new Case("num", 0, () -> dll.dll_bak_get_num(null, 3)),
              new Case("by id", 0, () -> dll.dll_bak_get_by_id(0, null, 3, sink)),
              new Case("by name", 0, () -> dll.dll_bak_get_by_name(null, 3, b("DB1"), 3, sink)),
              new Case("by name db", 0, () -> dll.dll_bak_get_by_name(b("full1"), 5, null, 3, sink)),
              new Case("del", 0, () -> dll.dll_bak_del(b("full1"), 5, null, 3)),
              new Case("has backup", 0, () -> dll.dll_bak_db_has_backup(null, 3)),
              new Case("arch dir", 0, () -> dll.dll_arch_dir_get(null, 3, sink)),
              new Case("res init", -3557, () -> dll.dll_res_init(null, 3, 0)));
        sinkUntouched("null text", sink);
        // A file path call with a null set path still answers: an empty text.
        same("file path of a null set", "", withSink("file path null set", 1,
             s -> dll.dll_bak_get_db_file_path(0, s, null, 3)));
        expect("still listed", 1, () -> dll.dll_bak_get_num(b("DB1"), 3));
    }

    private static void stop() {
        cases("stop",
              new Case("destroy", 1, dll::dll_sys_destroy),
              new Case("page size after", 0, dll::dll_get_page_size),
              new Case("destroy again", 0, dll::dll_sys_destroy));
    }
}
