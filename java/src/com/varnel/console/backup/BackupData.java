package com.varnel.console.backup;

/**
 * Holds one integer output of a native method of {@link BackupDLL} in
 * {@code value}. Register the class once with {@link BackupDLL#dll_backupdata}
 * before the first call that fills holders.
 */
public final class BackupData {
    public int value;
    public Object obj;

    public BackupData() {}

    public BackupData(int value) {
        this.value = value;
    }
}
