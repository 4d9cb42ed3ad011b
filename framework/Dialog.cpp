/*
 * Creates dialogs from templates and runs them modal or modeless through one DialogProc. Creation
 * hands the object's address to WM_INITDIALOG, where the window is attached and OnInitDialog fills
 * the controls; later commands find the object by its handle. DoModal pumps messages until
 * EndDialog sets m_bEnded and then destroys the window, while a modeless dialog is only hidden.
 */
#include "Dialog.h"

#include "App.h"

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
    if (HWND hWnd = UnsubclassWindow())
        ::DestroyWindow(hWnd);
}

HWND CDialog::CreateFromTemplate(HWND hParent) {
    return ::CreateDialogParamW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), hParent,
                                &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDTemplate = nIDTemplate;
    m_pParentWnd = pParentWnd;
    m_bModal = false;
    return CreateFromTemplate(pParentWnd ? pParentWnd->m_hWnd : nullptr) != nullptr;
}

INT_PTR CDialog::DoModal() {
    HWND hParent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    // The main window stands in for a missing parent, unless this dialog is the main window
    // itself.
    if (!hParent && AfxGetApp() && AfxGetApp()->m_pMainWnd && AfxGetApp()->m_pMainWnd != this)
        hParent = AfxGetApp()->m_pMainWnd->m_hWnd;
    m_bModal = true;
    // Reset before creation, because OnInitDialog runs inside it and may already call EndDialog;
    // the loop below is then never entered.
    m_bEnded = false;
    m_nModalResult = -1;
    HWND hDlg = CreateFromTemplate(hParent);
    if (!hDlg)
        return -1;
    // EnableWindow returns nonzero if the window was already disabled. A parent disabled
    // beforehand, say by an outer modal dialog, therefore stays so afterwards.
    const bool reenableParent = hParent && !::EnableWindow(hParent, FALSE);
    ::ShowWindow(hDlg, SW_SHOW);

    MSG msg;
    while (!m_bEnded) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0)
                ::PostQuitMessage(static_cast<int>(msg.wParam)); // for the outer loop
            break;
        }
        if (!PreTranslateForModeless(&msg, hDlg) && !PreTranslateMessage(&msg) &&
            !::IsDialogMessageW(hDlg, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // The parent is enabled before the dialog goes; otherwise Windows could not activate it and
    // might bring another program's window forward.
    if (reenableParent)
        ::EnableWindow(hParent, TRUE);
    if (HWND hWnd = UnsubclassWindow())
        ::DestroyWindow(hWnd);
    m_bModal = false;
    return m_nModalResult;
}

BOOL CDialog::PreTranslateForModeless(MSG* pMsg, HWND hDlg) {
    const HWND hRoot = pMsg->hwnd ? ::GetAncestor(pMsg->hwnd, GA_ROOT) : nullptr;
    if (!hRoot || hRoot == hDlg)
        return FALSE;
    auto* pDialog = dynamic_cast<CDialog*>(FromHandlePermanent(hRoot));
    if (!pDialog || pDialog->m_bModal)
        return FALSE;
    return pDialog->PreTranslateMessage(pMsg) || ::IsDialogMessageW(hRoot, pMsg);
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bEnded = true;
    if (m_bModal)
        ::PostMessageW(m_hWnd, WM_NULL, 0, 0); // wakes the loop if it waits
    else
        ::ShowWindow(m_hWnd, SW_HIDE);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG*) {
    return FALSE;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

INT_PTR CALLBACK CDialog::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        dialog->SubclassWindow(hDlg); // from here on the message map sees everything first
        return dialog->OnInitDialog();
    }
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no object is attached
    // yet; hence the null test.
    auto* dialog = static_cast<CDialog*>(FromHandlePermanent(hDlg));
    if (dialog && message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        // Enter and Escape end up here too, as IsDialogMessageW turns them into these commands.
        if (LOWORD(wParam) == IDOK) {
            dialog->OnOK();
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            dialog->OnCancel();
            return TRUE;
        }
    }
    return FALSE;
}
