package com.varnel.console.backup;

/**
 * The native methods of libztback. Each one calls the C function of the same
 * name and returns its result unchanged; none throws.
 *
 * <p>A text argument is a byte array with the number of its bytes to take;
 * the bytes are passed as they are, and each argument is bounded by its
 * buffer: longer texts are cut, a negative length counts as 0, and a null
 * array is passed as a null text. The bounds: 1023 bytes for the archive
 * path of {@link #dll_res_set_arch_path}; 259 for the path and the text of
 * {@link #dll_bak_exec}, the set paths of {@link #dll_bak_file_check},
 * {@link #dll_bak_get_db_file_num}, {@link #dll_bak_get_db_file_path} and
 * {@link #dll_res_init}, both names of {@link #dll_bak_get_by_name}, the
 * database name of {@link #dll_bak_dir_get}, the path of
 * {@link #dll_res_set_file_path} and the folders of
 * {@link #dll_res_set_arch_dir} and {@link #dll_res_set_bak_dir}; 131 for
 * every other text, among them the set path of {@link #dll_bak_info_get} and
 * the folder of {@link #dll_bak_dir_set}. Integer outputs go to the {@code value} of
 * {@link BackupData} holders, text outputs to a {@link ByteSink} (only on a
 * non-zero result), and the texts of {@link #dll_bak_info_get} into byte
 * arrays from index 0, without a zero byte. An output whose array, holder or
 * sink is null, or whose array is shorter than its text, is skipped.
 */
public class BackupDLL {
    static {
        System.loadLibrary("ztback");
    }

    /** Registers the holder class whose {@code value} takes integer outputs. */
    public native void dll_backupdata(BackupData holder);

    public native int dll_sys_init(byte[] iniPath, int iniPathLen);

    public native int dll_sys_destroy();

    public native int dll_bak_exec(byte[] dbName, int dbNameLen, byte[] bakName, int bakNameLen, byte[] path,
                                   int pathLen, byte[] text, int textLen, int type, int maxPieceMb, int encType,
                                   byte[] password, int passwordLen, int compress);

    public native int dll_bak_info_get(byte[] path, int pathLen, byte[] dbName, byte[] bakName, byte[] text,
                                       BackupData type, BackupData offline, byte[] timeText, byte[] baseName,
                                       BackupData pageSize, BackupData extentSize, BackupData caseFlag,
                                       BackupData systemWord, BackupData redoPageSize, BackupData unicodeFlag,
                                       BackupData dbVersion, BackupData decInt64Flag, byte[] versionText,
                                       BackupData reserved, BackupData archFlag, byte[] archStyle, byte[] archDir,
                                       byte[] bakDir, BackupData encType, BackupData compress);

    public native int dll_bak_file_check(byte[] path, int pathLen);

    public native int dll_bak_get_db_file_num(byte[] path, int pathLen);

    public native int dll_bak_get_db_file_path(int index, ByteSink sink, byte[] path, int pathLen);

    public native int dll_bak_get_num(byte[] dbName, int dbNameLen);

    public native int dll_bak_get_by_id(int index, byte[] dbName, int dbNameLen, ByteSink sink);

    public native int dll_bak_get_by_name(byte[] bakName, int bakNameLen, byte[] dbName, int dbNameLen,
                                          ByteSink sink);

    public native int dll_bak_del(byte[] bakName, int bakNameLen, byte[] dbName, int dbNameLen);

    public native int dll_bak_refresh();

    public native int dll_bak_db_has_backup(byte[] dbName, int dbNameLen);

    public native int dll_bak_get_db_num();

    public native int dll_bak_get_nth_db_name(int index, ByteSink sink);

    public native int dll_bak_dir_get(byte[] dbName, int dbNameLen, ByteSink sink);

    public native int dll_arch_dir_get(byte[] dbName, int dbNameLen, ByteSink sink);

    public native int dll_bak_dir_set(byte[] dbName, int dbNameLen, byte[] dir, int dirLen);

    public native int dll_get_page_size();

    public native int dll_get_extent_size();

    public native int dll_get_case_sensitive_flag();

    public native int dll_get_unicode_flag();

    public native int dll_get_dec_int64_flag();

    public native int dll_get_db_version();

    public native int dll_get_global_version(ByteSink sink);

    public native int dll_res_init(byte[] path, int pathLen, int thisSetOnly);

    public native int dll_res_set_db_name(byte[] dbName, int dbNameLen);

    public native int dll_res_set_arch_num(int count);

    public native int dll_res_set_arch_path(int index, byte[] path, int pathLen);

    public native int dll_res_set_file_path(int fileNumber, byte[] path, int pathLen);

    public native int dll_res_set_arch_flag(int flag);

    public native int dll_res_set_arch_style(byte[] style, int styleLen);

    public native int dll_res_set_arch_dir(byte[] dir, int dirLen);

    public native int dll_res_set_bak_dir(byte[] dir, int dirLen);

    public native int dll_res_set_until_time(byte[] time, int timeLen);

    public native int dll_res_set_password(byte[] password, int passwordLen);

    public native int dll_res_exec();

    public native int dll_res_release();
}
