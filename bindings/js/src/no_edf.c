/* The page reads device frames and CSV/open-EEG text; EDF files are not
 * read in the browser.  These stand in for EDFlib's reading functions, so
 * that the tool's readers link: opening fails as for a file that cannot be
 * opened, and the reader's message says so. */
#include <edflib.h>

int edfopen_file_readonly(const char *path, struct edf_hdr_struct *edfhdr, int read_annotations) {
    (void)path, (void)read_annotations;
    edfhdr->filetype = EDFLIB_NO_SUCH_FILE_OR_DIRECTORY;
    return -1;
}

int edfclose_file(int handle) {
    (void)handle;
    return -1;
}

int edf_get_annotation(int handle, int n, struct edf_annotation_struct *annot) {
    (void)handle, (void)n, (void)annot;
    return -1;
}

int edfread_physical_samples(int handle, int edfsignal, int n, double *buf) {
    (void)handle, (void)edfsignal, (void)n, (void)buf;
    return -1;
}
