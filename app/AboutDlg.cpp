/*
 * Builds the About box by handing its template to the dialog base class.
 */
#include "app/AboutDlg.h"

#include "ui/Templates.h"

CAboutDlg::CAboutDlg() : fw::Dialog(AboutDialogTemplate()) {}
